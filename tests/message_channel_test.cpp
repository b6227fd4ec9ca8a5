/*
 * Checks the channel's byte format through a capture. Each log function writes its level, a colon
 * and the formatted text as UTF-8, and the prompt is a bare seven-byte line. Line breaks inside
 * the text come out escaped, so only a final LF ends a line. While the output is null, everything
 * written is dropped until the old output is put back.
 */
#include <gtest/gtest.h>

#include "channel/message_channel.h"
#include "test_support.h"

namespace {

TEST(MessageChannel, WritesLevelColonAndUtf8Message) {
    CChannelCapture capture;
    struct Case {
        void (*log)(const wchar_t*, ...);
        const wchar_t* format;
        const wchar_t* argument;
        std::string bytes;
    } cases[] = {
        {LogInfo, L"Vessimar Plugin Scan Server (x64)\n", nullptr,
         "info:Vessimar Plugin Scan Server (x64)\n"},
        {LogError, L"%s\n", L"Bad magic", "error:Bad magic\n"},
        {LogWarn, L"Unhandled\n", nullptr, "warn:Unhandled\n"},
        {LogResult, L"{\n", nullptr, ">:{\n"},
        {LogInfo, L"%s\n", L"\u00e9", "info:\xC3\xA9\n"},
        {LogInfo, L"%s\n", L"\xD83C\xDFB9", "info:\xF0\x9F\x8E\xB9\n"},
        {LogInfo, L"", nullptr, "info:"},
    };
    for (const Case& c : cases) {
        // Every case passes an argument, even where the format has no %s to use it.
        c.log(c.format, c.argument);
        EXPECT_EQ(capture.Take(), c.bytes);
    }
}

TEST(MessageChannel, PromptIsSevenBytesWithoutLevel) {
    CChannelCapture capture;
    WritePrompt();
    // The seven bytes are exactly these: no level before the colon, and a lone LF with no CR.
    EXPECT_EQ(capture.Take(), std::string("ready:\n", 7));
}

TEST(MessageChannel, TextCannotForgeLines) {
    CChannelCapture capture;
    struct Case {
        const wchar_t* argument;
        std::string bytes;
    } cases[] = {
        {L"Shell\nready:", "info:Found Shell\\nready:\n"},
        {L"a\r\nb", "info:Found a\\r\\nb\n"},
        {L"tail\n", "info:Found tail\\n\n"},
        {L"plain", "info:Found plain\n"},
    };
    for (const Case& c : cases) {
        LogInfo(L"Found %s\n", c.argument);
        EXPECT_EQ(capture.Take(), c.bytes);
    }
    LogInfo(L"%s", L"no line end\r");  // a trailing CR is no line end of its own
    EXPECT_EQ(capture.Take(), "info:no line end\\r");
}

TEST(MessageChannel, NullOutputLosesLinesQuietly) {
    CChannelCapture capture;
    // The current output is kept so it can be restored, and only the line written after that
    // reaches the capture.
    void* file = ChannelOutput();
    SetChannelOutput(nullptr);
    LogInfo(L"nowhere %i\n", 1);
    LogError(L"%s\n", L"nowhere");
    WritePrompt();
    SetChannelOutput(file);
    LogInfo(L"after\n");
    EXPECT_EQ(capture.Take(), "info:after\n");
}

}  // namespace
