#include <gtest/gtest.h>

#include <random>

#include "report/json_escape.h"

namespace {

TEST(JsonEscape, EscapesEveryUnitOutsidePrintableAscii) {
    struct Case {
        const wchar_t* text;
        const wchar_t* escaped;
    } cases[] = {
        {nullptr, L""},
        {L"", L""},
        {L"plain text 123", L"plain text 123"},
        {L"say \"hi\"", L"say \\\"hi\\\""},
        {L"C:\\dir", L"C:\\\\dir"},
        {L"a/b", L"a\\/b"},
        {L"\b\f\n\r\t", L"\\b\\f\\n\\r\\t"},
        {L"\x01", L"\\u0001"},
        {L"\x1F", L"\\u001f"},
        {L"\x7F", L"\\u007f"},
        {L" ~", L" ~"},
        {L"caf\u00e9", L"caf\\u00e9"},
        {L"\u20ac", L"\\u20ac"},
        {L"\xD83C\xDFB9", L"\\ud83c\\udfb9"},
        {L"\xFFFF", L"\\uffff"},
        {L"stop\0ignored", L"stop"},
    };
    for (const Case& c : cases) {
        CCountedStringW escaped = JsonEscape(c.text);
        ASSERT_NE(escaped.Get(), nullptr);
        EXPECT_STREQ(escaped.Get(), c.escaped);
    }
}

TEST(JsonEscape, RandomTextComesOutPrintableAscii) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::wstring text;
        for (int i = 0; i < 64; ++i) {
            // 1 + random() % 0xFFFF gives units 1 to 0xFFFF and never 0, so each text stays 64
            // units long as a C string.
            text.push_back(static_cast<wchar_t>(1 + random() % 0xFFFF));
        }
        CCountedStringW escaped = JsonEscape(text.c_str());
        for (const wchar_t* p = escaped.Get(); *p; ++p) {
            ASSERT_GE(*p, 0x20);
            ASSERT_LE(*p, 0x7E);
        }
        EXPECT_GE(escaped.Length(), 64);
        EXPECT_LE(escaped.Length(), 6 * 64);
    }
}

}  // namespace
