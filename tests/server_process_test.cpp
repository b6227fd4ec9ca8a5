// The server frame as a host sees it: the test server under Wine, started
// through the host side with real pipes.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "foundation/platform.h"
#include "foundation/unique_resource.h"
#include "test_support.h"

namespace {

// Built as one wide literal by joining adjacent literals with the platform macro, then turned into
// UTF-8 so it compares directly with the raw bytes read from the pipe.
const std::string kBanner = Utf8(L"info:Vessimar Plugin Scan Server (" VSM_PLATFORM_WORD L")\n");

// Only the program is set; passInput, passOutput and rawArguments keep the ServerLaunch defaults,
// which later tests change on a copy.
ServerLaunch TestServer() {
    ServerLaunch launch;
    launch.program = BuiltFile(L"vsm_test_server.exe");
    return launch;
}

// Closing the server's input is the end of its requests, so it should exit on its own.
DWORD ExitCodeAfterClosingInput(CServerProcess* server) {
    server->CloseInput();
    // Starts non-zero, so an expected exit code of 0 can only come from the wait.
    DWORD code = 0xDEAD;
    EXPECT_TRUE(server->WaitForExit(kDeadlineMs, &code));
    return code;
}

// Each case must come back unchanged from CommandLineToArgvW, including the empty string, trailing
// backslashes, embedded quotes, backslashes before a quote, and a tab, whose splitting rules all
// differ from plain text.
TEST(QuoteArgument, RoundTripsThroughTheSystemSplitter) {
    const std::wstring cases[] = {L"plain",           L"with blank",  L"",
                                  L"C:\\dir\\",       L"C:\\a dir\\", L"quote\"inside",
                                  L"back\\\\\"mixed", L"tab\there"};
    for (const std::wstring& c : cases) {
        std::wstring line = L"prog.exe " + QuoteArgument(c);
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
        // CommandLineToArgvW returns one block that the caller must release with LocalFree; it is
        // held here until the end of the iteration.
        CUniqueLocalMemory block(argv);
        // Exactly two entries means the quoted argument neither split into several nor vanished,
        // which matters most for the empty case.
        ASSERT_EQ(argc, 2) << Utf8(line);
        EXPECT_EQ(std::wstring(argv[1]), c) << Utf8(line);
    }
}

TEST(ServerProcess, BannerPromptAndUtf8Request) {
    CServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start(TestServer(), &error)) << error;
    std::string bytes;
    ASSERT_EQ(server.ReadUntil("ready:\n", kDeadlineMs, &bytes), CServerProcess::Read::kOk);
    // Exact equality also proves that nothing is written before the banner.
    EXPECT_EQ(bytes, kBanner + "ready:\n");

    // U+00E9 and U+1F3B9 travel as UTF-8 both ways; the report escapes them.
    std::string request = "caf\xC3\xA9 \xF0\x9F\x8E\xB9.dll";
    std::string output = Request(&server, request + "\n");
    // Everything before the report's opening line must be the single Handled line; the +1 keeps
    // that line's line feed.
    EXPECT_EQ(output.substr(0, output.find("\n>:{\n") + 1), "info:Handled '" + request + "'\n");
    // Report lines start with ">:", and the name is escaped there, the character outside the BMP
    // as a surrogate pair.
    EXPECT_NE(output.find(">:  \"name\":      \"caf\\u00e9 \\ud83c\\udfb9.dll\",\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(ExitCodeAfterClosingInput(&server), 0u);
}

// Servers started at the same moment from several threads each inherit only
// their own pipe ends: when one ends, its host sees the end of its output at
// once, although the others, started alongside, still run.
TEST(ServerProcess, ServersStartedTogetherHoldOnlyTheirOwnPipes) {
    // Eight servers in all; they are created before any thread starts, so the vector is never
    // resized while the threads index into it.
    const int kThreads = 4;
    const int kPerThread = 2;
    std::vector<std::unique_ptr<CServerProcess>> servers;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        servers.push_back(std::make_unique<CServerProcess>());
    }
    std::vector<std::thread> starters;
    std::vector<int> started(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        starters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::string error;
                // Each thread adds Start's bool to its own slot, so no two threads write the same
                // counter.
                started[t] += servers[t * kPerThread + i]->Start(TestServer(), &error);
            }
        });
    }
    for (std::thread& starter : starters) {
        starter.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(started[t], kPerThread);
    }
    for (auto& server : servers) {
        std::string bytes;
        ASSERT_EQ(server->ReadUntil("ready:\n", kDeadlineMs, &bytes), CServerProcess::Read::kOk);
    }
    // Servers end one at a time in index order, so each is drained while the later ones still run;
    // a copy of its output pipe held by any of them would keep ReadToEnd from seeing kClosed
    // before the deadline.
    for (size_t i = 0; i < servers.size(); ++i) {
        servers[i]->CloseInput();
        std::string rest;
        EXPECT_EQ(servers[i]->ReadToEnd(kDeadlineMs, &rest), CServerProcess::Read::kClosed)
            << "server " << i << " of " << servers.size();
        DWORD code = 0xDEAD;
        EXPECT_TRUE(servers[i]->WaitForExit(kDeadlineMs, &code));
        EXPECT_EQ(code, 0u);
    }
}

// Requests as they were handled, one prompt each, in order.
std::vector<std::string> HandledRequests(const std::string& output) {
    std::vector<std::string> handled;
    const std::string marker = "info:Handled '";
    for (size_t at = output.find(marker); at != std::string::npos;
         at = output.find(marker, at + 1)) {
        size_t start = at + marker.size();
        handled.push_back(output.substr(start, output.find("'\n", start) - start));
    }
    return handled;
}

TEST(ServerProcess, FramesRequestsAsLines) {
    CServerProcess server;
    StartServer(&server, TestServer());

    // Two lines in one write: both handled, each after its own prompt.
    ASSERT_TRUE(server.Write("one.dll\ntwo.dll\n"));
    std::string first, second;
    // The second ReadUntil must still find the prompt that followed two.dll, so bytes past the
    // first marker have to be kept for the next read.
    ASSERT_EQ(server.ReadUntil("ready:\n", kDeadlineMs, &first), CServerProcess::Read::kOk);
    ASSERT_EQ(server.ReadUntil("ready:\n", kDeadlineMs, &second), CServerProcess::Read::kOk);
    EXPECT_EQ(HandledRequests(first), std::vector<std::string>{"one.dll"});
    EXPECT_EQ(HandledRequests(second), std::vector<std::string>{"two.dll"});

    // A line split across writes is one request.
    ASSERT_TRUE(server.Write("spl"));
    // The pause lets the server read "spl" on its own before the rest arrives, so the request
    // really spans two reads.
    Sleep(200);
    EXPECT_EQ(HandledRequests(Request(&server, "it.dll\n")), std::vector<std::string>{"split.dll"});

    // CR before LF is dropped, a NUL ends the request (the length argument keeps the NUL and its
    // tail in the string), a bare line feed is an empty request, and shell characters pass
    // unchanged.
    struct Case {
        std::string line;
        std::string handled;
    } cases[] = {
        {"crlf.dll\r\n", "crlf.dll"},
        {std::string("zero.dll\0tail\n", 14), "zero.dll"},
        {"\n", ""},
        {"shell.dll>1A2b\n", "shell.dll>1A2b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HandledRequests(Request(&server, c.line)), std::vector<std::string>{c.handled});
    }

    // A line longer than any path is rejected whole, with a full report.
    std::string rejected = Request(&server, std::string(300 * 1024, 'x') + "\n");
    EXPECT_EQ(rejected.find("info:Handled"), std::string::npos);
    EXPECT_EQ(rejected.substr(0, rejected.find('\n') + 1),
              "error:Request line too long (307200 bytes, limit 262144), ignored\n");
    EXPECT_NE(rejected.find(">:  \"error\":     \"Request line too long (307200 bytes, limit "
                            "262144), ignored\",\n"),
              std::string::npos);
    // The last four bytes close the report, so the rejection still yields a complete report.
    EXPECT_EQ(rejected.substr(rejected.size() - 4), ">:}\n");
    // The next ordinary line is handled normally, so the oversized line was skipped whole.
    EXPECT_EQ(HandledRequests(Request(&server, "after.dll\n")),
              std::vector<std::string>{"after.dll"});

    EXPECT_EQ(ExitCodeAfterClosingInput(&server), 0u);
}

TEST(ServerProcess, LastLineWithoutLineFeedIsHandledAtEndOfInput) {
    CServerProcess server;
    StartServer(&server, TestServer());
    ASSERT_TRUE(server.Write("last.dll"));
    server.CloseInput();
    std::string rest;
    EXPECT_EQ(server.ReadToEnd(kDeadlineMs, &rest), CServerProcess::Read::kClosed);
    EXPECT_EQ(HandledRequests(rest), std::vector<std::string>{"last.dll"});
    // The 11 bytes are the report's closing ">:}\n" plus "ready:\n", so a prompt still follows the
    // final request before the output closes.
    EXPECT_EQ(rest.substr(rest.size() - 11), ">:}\nready:\n");
    DWORD code = 0xDEAD;
    EXPECT_TRUE(server.WaitForExit(kDeadlineMs, &code));
    EXPECT_EQ(code, 0u);
}

TEST(ServerProcess, WithoutOutputArgumentEverythingGoesToStandardOutput) {
    ServerLaunch launch = TestServer();
    launch.passOutput = false;
    CServerProcess server;
    StartServer(&server, launch);
    // With passOutput off, the report still reaches the pipe that Request reads.
    EXPECT_EQ(HandledRequests(Request(&server, "std.dll\n")), std::vector<std::string>{"std.dll"});
    EXPECT_EQ(ExitCodeAfterClosingInput(&server), 0u);
}

TEST(ServerProcess, WithoutInputItWaitsForAQuitMessage) {
    // No arguments, one "0", and four arguments ending in an empty one all select the same
    // quit-message behaviour.
    const std::vector<std::wstring> commandLines[] = {{}, {L"0"}, {L"0", L"0", L"0", L""}};
    for (const auto& arguments : commandLines) {
        ServerLaunch launch = TestServer();
        launch.passInput = false;
        launch.rawArguments = arguments;
        CServerProcess server;
        std::string error;
        ASSERT_TRUE(server.Start(launch, &error));
        std::string banner;
        // ReadLine returns the line without its line feed, hence the "\n" added for the
        // comparison.
        ASSERT_EQ(server.ReadLine(kDeadlineMs, &banner), CServerProcess::Read::kOk);
        EXPECT_EQ(banner + "\n", kBanner);

        // Nothing is read from any pipe: the server stays up until told to quit.
        DWORD code = 0xDEAD;
        EXPECT_FALSE(server.WaitForExit(300, &code));
        // WM_QUIT is posted to the server's main thread, which ends its message loop.
        ASSERT_TRUE(PostThreadMessageW(server.ThreadId(), WM_QUIT, 0, 0));
        ASSERT_TRUE(server.WaitForExit(kDeadlineMs, &code));
        EXPECT_EQ(code, 0u);
        std::string rest;
        server.ReadToEnd(kDeadlineMs, &rest);
        // After the banner the server wrote nothing more before exiting.
        EXPECT_EQ(rest, "");
    }
}

}  // namespace
