/*
 * Checks how CRequestFramer cuts a byte stream into request lines: bytes go in through Feed, whole
 * lines come out of Next, and Finish yields what is left once input ends. A line longer than the
 * limit is reported by its length without its text, and framing resumes after its newline.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/request_framer.h"

namespace {

// Feeds the chunks in order, then ends the input; "!N" stands for a line
// rejected as too long with N bytes.
std::vector<std::string> Frame(const std::vector<std::string>& chunks, size_t limit = 16) {
    // Next is drained after every Feed, as a reader would, and Finish only after the last chunk.
    CRequestFramer framer(limit);
    std::vector<std::string> out;
    FramedRequest request;
    auto take = [&] {
        out.push_back(request.tooLong ? "!" + std::to_string(request.length) : request.text);
    };
    for (const std::string& chunk : chunks) {
        framer.Feed(chunk.data(), chunk.size());
        while (framer.Next(&request)) {
            take();
        }
    }
    while (framer.Finish(&request)) {
        take();
    }
    return out;
}

// The limit is 16: a 16-byte line passes, while 10+10+2 bytes across reads reports !22 and 16 x
// plus a CR reports !17, since the CR counts before it is dropped.
TEST(RequestFramer, SplitsAndJoinsLines) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        V chunks;
        V requests;
    } cases[] = {
        {"one line", {"a.dll\n"}, {"a.dll"}},
        {"two lines in one read", {"a.dll\nb.dll\n"}, {"a.dll", "b.dll"}},
        {"a line split across reads", {"C:\\pl", "ug.dll\n"}, {"C:\\plug.dll"}},
        {"CRLF loses its CR", {"a.dll\r\n"}, {"a.dll"}},
        {"only one CR goes", {"a.dll\r\r\n"}, {"a.dll\r"}},
        {"CR in the middle stays", {"a\rb\n"}, {"a\rb"}},
        {"zero byte ends the text", {std::string("a.dll\0junk\n", 11)}, {"a.dll"}},
        {"empty line is a request", {"\n", "b\n"}, {"", "b"}},
        {"unterminated last line at end of input", {"a\nb"}, {"a", "b"}},
        {"nothing", {}, {}},
        {"line at the limit", {std::string(16, 'x') + "\n"}, {std::string(16, 'x')}},
        {"line over the limit", {std::string(17, 'x') + "\nnext\n"}, {"!17", "next"}},
        {"over-long line across reads",
         {std::string(10, 'x'), std::string(10, 'y'), "zz\nok\n"},
         {"!22", "ok"}},
        {"over-long line at end of input", {std::string(40, 'x')}, {"!40"}},
        {"over-long CRLF line counts its CR", {std::string(16, 'x') + "\r\n"}, {"!17"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Frame(c.chunks), c.requests) << c.what;
    }
}

// One byte per Feed, with the CR and LF in separate reads, must give what whole reads give.
TEST(RequestFramer, ByteByByteGivesTheSameLines) {
    std::string stream = "first.dll\nsecond.dll>1A2b\r\n\nlast";
    std::vector<std::string> chunks;
    for (char c : stream) {
        chunks.push_back(std::string(1, c));
    }
    EXPECT_EQ(Frame(chunks, 64),
              (std::vector<std::string>{"first.dll", "second.dll>1A2b", "", "last"}));
}

}  // namespace
