// One long-lived server fed one request at a time. A server that dies is
// started again for the next request; one that falls silent is ended.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/server_process.h"
#include "client/server_report.h"
#include "foundation/host_text.h"

struct RequestResult {
    enum class Kind { kCompleted, kCrashed, kTimedOut, kServerUnavailable };
    Kind kind = Kind::kCompleted;
    RequestOutput output;
    DWORD exitCode = 0;                     // kCrashed
    std::wstring dumpPath;                  // kCrashed, when a dump was written
    std::vector<std::string> windowTitles;  // kTimedOut: what the server was showing
    std::string error;                      // kServerUnavailable
};

class CScanSession {
  public:
    // program: the server executable; dumpFolder: passed as argument 4.
    CScanSession(std::wstring program, std::wstring dumpFolder, DWORD silenceTimeoutMs);

    // Sends one request line (UTF-8, without line feed) and reads until the
    // next prompt. The timeout counts silence: every line resets it.
    RequestResult Scan(const std::string& request);

  private:
    bool EnsureStarted(std::string* error);
    std::vector<std::string> ForeignWindowTitles() const;
    std::wstring NewestDumpSince(const FILETIME& since) const;

    std::wstring program_;
    std::wstring dumpFolder_;
    DWORD silenceMs_;
    std::unique_ptr<CServerProcess> server_;
};

// Titles of the visible top-level windows of a process, except the splash.
std::vector<std::string> WindowTitlesOfProcess(DWORD processId);
