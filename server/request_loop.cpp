/*
 * Writes a prompt, then reads pipe bytes into the framer until a line is complete or input ends.
 * An over-long line is answered with an error report; any other line's UTF-8 text goes to the
 * request hook as a wide path.
 */
#include "foundation/text.h"
#include "report/scan_result.h"
#include "channel/message_channel.h"
#include "channel/message_pump.h"
#include "server/request_framer.h"
#include "server/server.h"
#include "foundation/timeline.h"

void RejectOversizedRequest(size_t length, size_t limit) {
    ScanResult result;
    result.error =
        Format(L"Request line too long (%I64u bytes, limit %I64u), ignored",
               static_cast<unsigned long long>(length), static_cast<unsigned long long>(limit));
    LogError(L"%s\n", result.error.Get());
    WriteReport(result);
}

void RunRequestLoop(HANDLE input, const ServerHooks& hooks) {
    CRequestFramer framer;
    char buffer[4096];
    bool inputEnded = false;
    for (;;) {
        WritePrompt();
        MarkTimeline("prompt");
        FramedRequest request;
        while (!framer.Next(&request)) {
            DWORD got = 0;
            // A failed read and a zero-byte read both end input, and once input has ended the pipe
            // is not read again.
            if (inputEnded || !ReadFile(input, buffer, sizeof(buffer), &got, nullptr) || got == 0) {
                inputEnded = true;
                if (!framer.Finish(&request)) {
                    // Reached when input has ended and no line remains, including on the pass
                    // after the last unterminated line was handled.
                    return;
                }
                break;
            }
            framer.Feed(buffer, got);
        }
        MarkTimeline("request", request.text.c_str());
        PumpMessages();
        if (request.tooLong) {
            RejectOversizedRequest(request.length, kMaxRequestBytes);
            continue;
        }
        CCountedStringW path = FromUtf8(request.text.c_str());
        // When the conversion gives no text, the hook gets an empty path.
        hooks.handleRequest(path.Get() ? path.Get() : L"");
    }
}
