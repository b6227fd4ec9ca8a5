// The server process: start-up, request loop and shutdown.
#pragma once

#include <windows.h>

// What the frame calls for the work it does not do itself, so the same frame
// serves the program and the test server.
struct ServerHooks {
    void (*handleRequest)(const wchar_t* request);  // one scan and its report
    void (*beforeShutdown)();                       // free what the scans kept
    void (*createSplash)(HINSTANCE instance, HWND hostWindow);
    void (*destroySplash)();
    void (*dumpBeginning)();  // on the crash handler's thread, as a dump begins
};

// Runs the whole process after the C runtime's start; returns the exit code.
int RunServer(HINSTANCE instance, const ServerHooks& hooks);

// Serves requests from input until the host closes it.
void RunRequestLoop(HANDLE input, const ServerHooks& hooks);

// The error line and a full report for a request line that was too long.
void RejectOversizedRequest(size_t length, size_t limit);
