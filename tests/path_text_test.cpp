// The path and text helpers both sides share: file names, separators, case,
// the Windows folder, and strict UTF-8.
#include <gtest/gtest.h>

#include "foundation/path_text.h"
#include "foundation/utf8.h"
#include "foundation/windows_folders.h"

namespace {

TEST(PathText, NamesSeparatorsAndCase) {
    EXPECT_EQ(FileNameOf(std::string("C:\\plug\\Foo.dll")), "Foo.dll");
    EXPECT_EQ(FileNameOf(std::string("plug/sub\\Foo.dll")), "Foo.dll");
    EXPECT_EQ(FileNameOf(std::wstring(L"Foo.dll")), L"Foo.dll");
    EXPECT_EQ(FileNameOf(std::wstring(L"C:\\plug\\")), L"");
    struct Case {
        const wchar_t* path;
        const wchar_t* trimmed;
    } cases[] = {
        {L"C:\\plug\\", L"C:\\plug"}, {L"C:\\plug\\\\//", L"C:\\plug"},
        {L"C:\\", L"C:\\"},           {L"C:\\\\", L"C:\\"},
        {L"plug", L"plug"},           {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithoutTrailingSeparators(c.path), c.trimmed);
    }
    EXPECT_EQ(WithoutLongPathPrefix(L"\\\\?\\C:\\a"), L"C:\\a");
    EXPECT_EQ(WithoutLongPathPrefix(L"C:\\a"), L"C:\\a");
    EXPECT_EQ(LowerCase(L"C:\\\u00DCBER\\A.DLL"), L"c:\\\u00FCber\\a.dll");
    EXPECT_TRUE(SamePathText(L"C:\\Plug\\\u00DC.dll", L"c:\\plug\\\u00FC.DLL"));
    EXPECT_FALSE(SamePathText(L"C:\\Plug\\a.dll", L"C:\\Plug\\a.dl"));
}

TEST(PathText, InsideAFolderAndTheWindowsFolder) {
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
        bool inside;
    } cases[] = {
        {L"C:\\windows\\system32\\ole32.dll", L"C:\\Windows", true},
        {L"c:\\WINDOWS\\x.dll", L"C:\\Windows\\", true},
        {L"\\\\?\\C:\\Windows\\x.dll", L"C:\\Windows", true},
        {L"C:\\windows/x.dll", L"C:\\Windows", true},
        {L"C:\\windowsapps\\x.dll", L"C:\\Windows", false},
        {L"C:\\windows", L"C:\\Windows", false},
        {L"C:\\x.dll", L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsInsideFolder(c.path, c.folder, wcslen(c.folder)), c.inside) << c.path;
    }
    const WindowsFolderNames& names = TheWindowsFolders();
    ASSERT_GT(names.windowsLength, 0u);
    std::wstring kernel = std::wstring(names.windows, names.windowsLength) + L"\\system32\\k.dll";
    EXPECT_TRUE(IsInsideWindowsFolder(kernel.c_str()));
    EXPECT_FALSE(IsInsideWindowsFolder(L"Z:\\tmp\\plug.dll"));
}

TEST(Utf8, StrictDecoding) {
    struct Case {
        std::string text;
        uint32_t code;
        size_t length;  // 0: not well-formed
    } cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x8E\xB9", 0x1F3B9, 4},
        {"\xC0\x80", 0, 0},          // overlong
        {"\xE0\x80\x80", 0, 0},      // overlong
        {"\xED\xA0\x80", 0, 0},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xE2\x82", 0, 0},          // cut short
        {"\x80", 0, 0},              // a continuation byte alone
        {"\xC3\x41", 0, 0},          // not continued
    };
    for (const Case& c : cases) {
        size_t length = 99;
        const uint32_t code = DecodeUtf8At(c.text, 0, &length);
        EXPECT_EQ(length, c.length) << c.text;
        if (c.length > 0) {
            EXPECT_EQ(code, c.code) << c.text;
        }
        EXPECT_EQ(IsValidUtf8(c.text), c.length == c.text.size()) << c.text;
    }
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_FALSE(IsValidUtf8("ok\xFF"));
}

}  // namespace
