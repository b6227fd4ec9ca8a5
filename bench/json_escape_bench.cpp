// Prints how the time to escape a text grows with its length: doubling
// growth of the result keeps it linear, so the time per unit stays flat.
#include <windows.h>

#include <cstdio>
#include <string>

#include "report/json_escape.h"

namespace {

double Seconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

// Mixed text: plain characters, short escapes and \u escapes.
std::wstring Text(size_t units) {
    const wchar_t pattern[] = L"Plug-in \"name\"/\u00e9\t";
    std::wstring text;
    while (text.size() < units) {
        text += pattern;
    }
    text.resize(units);
    return text;
}

double NanosecondsPerUnit(size_t units) {
    std::wstring text = Text(units);
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        double start = Seconds();
        CCountedStringW escaped = JsonEscape(text.c_str());
        double elapsed = Seconds() - start;
        if (escaped.Length() < static_cast<int>(units)) {
            std::printf("escaped text too short\n");
        }
        best = elapsed < best ? elapsed : best;
    }
    return best * 1e9 / double(units);
}

}  // namespace

int main() {
    double small = NanosecondsPerUnit(10000);
    double large = NanosecondsPerUnit(1000000);
    std::printf(
        "JsonEscape: %.1f ns/unit at 10k units, %.1f ns/unit at 1M units, ratio %.2f "
        "(linear: about 1; quadratic growth would show about 100)\n",
        small, large, large / small);
    return 0;
}
