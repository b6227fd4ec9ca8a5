#include "foundation/text.h"

#include <windows.h>

#include <clocale>
#include <cstdio>
#include <cwchar>

namespace {

// Our texts are written by the "C" locale's rules, whatever locale a plug-in
// sets in the C runtime we share with it (a German one writes 0,5): made
// once, kept for the life of the process.
_locale_t ClassicLocale() {
    static const _locale_t classic = _create_locale(LC_ALL, "C");
    return classic;
}

int MeasureNarrow(const char* text) {
    int n = 0;
    while (text[n]) {
        ++n;
    }
    return n;
}

int MeasureWide(const wchar_t* text) {
    int n = 0;
    while (text[n]) {
        ++n;
    }
    return n;
}

}  // namespace

CCountedStringW FormatV(const wchar_t* format, va_list args) {
    // The Windows C library's own functions, not MinGW's C99 replacements:
    // the program's formats rely on %s meaning wide text.
    const _locale_t classic = ClassicLocale();
    va_list measureArgs;
    va_copy(measureArgs, args);
    int measured = _vscwprintf_l(format, classic, measureArgs);
    va_end(measureArgs);
    if (measured < 0) {
        measured = -1;
    }
    CCountedStringW result;
    wchar_t* buffer = result.Reserve(measured + 1);
    if (buffer) {
        _vsnwprintf_l(buffer, measured + 1, format, classic, args);
        buffer[measured < 0 ? 0 : measured] = 0;
    }
    return result;
}

CCountedStringW Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    CCountedStringW result = FormatV(format, args);
    va_end(args);
    return result;
}

CCountedStringA ToUtf8(const wchar_t* text) {
    CCountedStringA result;
    if (!text) {
        return result;
    }
    int units = MeasureWide(text) + 1;
    int capacity = 3 * units;
    char* buffer = result.Reserve(capacity);
    if (buffer) {
        if (WideCharToMultiByte(CP_UTF8, 0, text, units, buffer, capacity, nullptr, nullptr) == 0) {
            buffer[0] = 0;
        }
    }
    return result;
}

CCountedStringW FromUtf8(const char* text) {
    CCountedStringW result;
    if (!text) {
        text = "";
    }
    int bytes = MeasureNarrow(text) + 1;
    wchar_t* buffer = result.Reserve(bytes);
    if (buffer) {
        if (MultiByteToWideChar(CP_UTF8, 0, text, bytes, buffer, bytes) == 0) {
            buffer[0] = 0;
        }
    }
    return result;
}

CCountedStringW Widen(const char* text) {
    CCountedStringW result;
    if (!text) {
        return result;
    }
    int n = MeasureNarrow(text);
    wchar_t* buffer = result.Reserve(2 * n + 1);
    if (buffer) {
        for (int i = 0; i <= n; ++i) {
            buffer[i] = static_cast<unsigned char>(text[i]);
        }
    }
    return result;
}
