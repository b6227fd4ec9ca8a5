// Formatting and UTF-8/UTF-16 conversions into counted strings.
#pragma once

#include <cstdarg>

#include "foundation/counted_string.h"

// Windows C library printf rules: %s wide, %S narrow, %p zero-padded upper-case.
CCountedStringW FormatV(const wchar_t* format, va_list args);
CCountedStringW Format(const wchar_t* format, ...);

// Invalid input is replaced with the system's substitution character.
CCountedStringA ToUtf8(const wchar_t* text);
CCountedStringW FromUtf8(const char* text);

// One UTF-16 unit per byte (a Latin-1 reading), as plug-in texts are taken.
CCountedStringW Widen(const char* text);

// The value of a hexadecimal digit of either case; -1 for any other character.
inline int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}
