/*
 * Checks wide-text formatting and the UTF-16, UTF-8 and byte-wise conversions of counted strings.
 * It covers their output for each input range, how null and empty inputs come back, and the
 * capacity and length fields of each result's block, where a length of -1 means not yet measured.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/text.h"

namespace {

// Null is shown as <null>, so a null result cannot compare equal to an empty string.
std::string Bytes(const CCountedStringA& s) {
    return s.Get() ? std::string(s.Get()) : "<null>";
}

TEST(Format, FollowsTheWindowsLibraryConversions) {
    void* pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(0xABC123));
    // %p writes the pointer zero-padded to its full width in upper-case hex: 16 digits on 64-bit
    // builds, 8 on 32-bit.
    const wchar_t* expectedPointer = sizeof(void*) == 8 ? L"0000000000ABC123" : L"00ABC123";
    struct Case {
        CCountedStringW actual;
        const wchar_t* expected;
    } cases[] = {
        {Format(L"%s|", L"wide \u00e9"), L"wide \u00e9|"},
        {Format(L"%S|", "narrow \xe9"), L"narrow \u00e9|"},
        {Format(L"%i %i", 42, -7), L"42 -7"},
        {Format(L"%.2i-%.4i", 5, 33), L"05-0033"},
        {Format(L"%.8X", 0xBEEF), L"0000BEEF"},
        {Format(L"%.8X", -1), L"FFFFFFFF"},
        {Format(L"%.4x", 0xE9), L"00e9"},
        {Format(L"%p", pointer), expectedPointer},
        {Format(L"%s", L""), L""},
        {Format(L"plain"), L"plain"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.actual.Get(), c.expected);
    }
}

TEST(Format, LeavesLengthUnmeasuredUntilAsked) {
    CCountedStringW s = Format(L"%i-%s", 12, L"ab");
    EXPECT_EQ(s.Block()->length, -1);
    // 12-ab is 5 characters plus the terminator, giving capacity 6, while length stays -1 until
    // Length() measures it and stores 5.
    EXPECT_EQ(s.Block()->capacity, 6);
    EXPECT_EQ(s.Length(), 5);
    EXPECT_EQ(s.Block()->length, 5);
}

TEST(Format, LongTextIsNotTruncated) {
    std::wstring big(5000, L'x');
    CCountedStringW s = Format(L"[%s]", big.c_str());
    EXPECT_EQ(s.Length(), 5002);
}

TEST(ToUtf8, EncodesEveryRangeInAThreeTimesBlock) {
    struct Case {
        const wchar_t* text;
        std::string bytes;
    } cases[] = {
        {L"", ""},
        {L"abc", "abc"},
        {L"\u00e9", "\xC3\xA9"},
        {L"\u20ac", "\xE2\x82\xAC"},
        {L"\xD83C\xDFB9", "\xF0\x9F\x8E\xB9"},  // U+1F3B9 as a surrogate pair
        {L"a\xD800z", "a\xEF\xBF\xBDz"},        // lone surrogate: substitution character
    };
    for (const Case& c : cases) {
        CCountedStringA s = ToUtf8(c.text);
        EXPECT_EQ(Bytes(s), c.bytes);
        // The block is sized for 3 bytes per UTF-16 unit plus a terminator: abc gets 12, and the
        // surrogate pair gets 9 for its 4 bytes.
        EXPECT_EQ(s.Block()->capacity, 3 * (static_cast<int>(wcslen(c.text)) + 1));
        EXPECT_EQ(s.Block()->length, -1);
    }
    EXPECT_EQ(ToUtf8(nullptr).Get(), nullptr);
}

TEST(FromUtf8, DecodesAndSubstitutesInvalidBytes) {
    struct Case {
        const char* bytes;
        const wchar_t* text;
    } cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {"\xC3\xA9", L"\u00e9"},
        {"\xF0\x9F\x8E\xB9", L"\xD83C\xDFB9"},
        {"a\xFFz", L"a\xFFFDz"},
        {"\xC3", L"\xFFFD"},
        {"\xE2\x82", L"\xFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        CCountedStringW s = FromUtf8(c.bytes);
        EXPECT_STREQ(s.Get(), c.text);
        // At most one unit per input byte, plus a terminator: the 4-byte sequence gets capacity 5
        // and uses 2 units, and a truncated sequence becomes a single U+FFFD.
        EXPECT_EQ(s.Block()->capacity, static_cast<int>(strlen(c.bytes)) + 1);
    }
}

TEST(Widen, MapsEachByteToOneUnit) {
    CCountedStringW e9 = Widen("\xE9");
    EXPECT_STREQ(e9.Get(), L"\u00e9");
    EXPECT_EQ(e9.Block()->capacity, 3);
    CCountedStringW empty = Widen("");
    EXPECT_STREQ(empty.Get(), L"");
    EXPECT_EQ(empty.Block()->capacity, 1);
    CCountedStringW utf8 = Widen("\xC3\xA9");
    // The bytes are not decoded as UTF-8; each of the two bytes becomes a unit of the same value.
    EXPECT_STREQ(utf8.Get(), L"\u00c3\u00a9");
    EXPECT_EQ(Widen(nullptr).Get(), nullptr);
}

}  // namespace
