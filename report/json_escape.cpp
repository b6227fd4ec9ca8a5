#include "report/json_escape.h"

#include "foundation/text.h"

namespace {

const wchar_t* ShortEscape(wchar_t c) {
    switch (c) {
        case L'"':
            return L"\\\"";
        case L'\\':
            return L"\\\\";
        case L'/':
            return L"\\/";
        case L'\b':
            return L"\\b";
        case L'\f':
            return L"\\f";
        case L'\n':
            return L"\\n";
        case L'\r':
            return L"\\r";
        case L'\t':
            return L"\\t";
        default:
            return nullptr;
    }
}

}  // namespace

CCountedStringW JsonEscape(const wchar_t* text) {
    CCountedStringW result;
    // Assigning empty text first means even null input returns a non-null value.
    result.Assign(L"", 0);
    if (!text) {
        return result;
    }
    for (const wchar_t* p = text; *p; ++p) {
        wchar_t c = *p;
        if (const wchar_t* escape = ShortEscape(c)) {
            result.Append(escape, 2);
        } else if (c >= 0x20 && c <= 0x7E) {
            result.Append(c);
        } else {
            CCountedStringW hex = Format(L"\\u%.4x", static_cast<unsigned>(c));
            result.Append(hex.Get(), hex.Length());
        }
    }
    return result;
}
