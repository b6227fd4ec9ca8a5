/*
 * Checks how the server reads its command line: ParseHexHandle turns a run of hex digits into a
 * handle value, and DecodeArguments fills ServerArguments from positional arguments. Decode builds
 * a writable argv as a process would receive it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/command_line.h"

namespace {

TEST(CommandLine, HexHandleDecoding) {
    // A uintptr_t holds 16 hex digits on 64-bit builds and 8 on 32-bit, so overlong input keeps
    // only its last digits: "123456789" gives 0x23456789 on 32-bit.
    const bool wide = sizeof(void*) == 8;
    struct Case {
        const wchar_t* text;
        uintptr_t value;
    } cases[] = {
        {L"1a4", 0x1A4},
        {L"1A4z", 0x1A4},
        {L"0x1A4", 0},
        {L"g12", 0},
        {L"", 0},
        {L" 1a4", 0},
        {L"-1", 0},
        {L"ffffffff", 0xFFFFFFFFu},
        {L"123456789", wide ? uintptr_t(0x123456789ull) : uintptr_t(0x23456789u)},
        {L"123456789abcdef01", wide ? uintptr_t(0x23456789abcdef01ull) : uintptr_t(0xbcdef01u)},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseHexHandle(c.text), c.value) << (c.text ? c.text : L"(null)");
    }
}

ServerArguments Decode(std::vector<std::wstring> args) {
    // Static so the strings, and argv's pointers into them, outlive the call until the next Decode
    // replaces them.
    static std::vector<std::wstring> storage;
    storage = std::move(args);
    static std::vector<wchar_t*> argv;
    argv.clear();
    for (std::wstring& a : storage) {
        argv.push_back(&a[0]);
    }
    return DecodeArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, ArgumentsByPosition) {
    ServerArguments none = Decode({L"server.exe"});
    EXPECT_EQ(none.input, 0u);
    EXPECT_EQ(none.output, 0u);
    EXPECT_EQ(none.hostWindow, 0u);
    EXPECT_EQ(none.dumpFolder, nullptr);

    // Positions 1 to 4 are input, output, host window and dump folder; absent ones stay zero or
    // null.
    ServerArguments all = Decode({L"server.exe", L"1a4", L"1b0", L"20c", L"C:\\dumps dir\\"});
    EXPECT_EQ(all.input, 0x1A4u);
    EXPECT_EQ(all.output, 0x1B0u);
    EXPECT_EQ(all.hostWindow, 0x20Cu);
    EXPECT_STREQ(all.dumpFolder, L"C:\\dumps dir\\");  // copied whole, trailing backslash too

    ServerArguments emptyFolder = Decode({L"server.exe", L"1", L"2", L"3", L""});
    EXPECT_EQ(emptyFolder.dumpFolder, nullptr);

    ServerArguments inputOnly = Decode({L"server.exe", L"a"});
    EXPECT_EQ(inputOnly.input, 0xAu);
    EXPECT_EQ(inputOnly.output, 0u);
}

}  // namespace
