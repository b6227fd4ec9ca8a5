// One long-lived server fed one request at a time. A server that dies is
// started again for the next request; one that makes no progress is ended.
// Every verdict is what was observed: a crash is a crash with the dump this
// server wrote during this request, a hang is a hang.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/crash_report.h"
#include "client/dialog_watch.h"
#include "client/server_process.h"
#include "client/server_report.h"
#include "foundation/host_text.h"

// A server that ended without being asked to: how, and the dump it wrote.
struct ServerCrash {
    DWORD exitCode = 0;
    std::wstring dumpPath;   // empty when it wrote none
    CrashReport report;      // what the dump says, read once
    DWORD scanThreadId = 0;  // the server's thread that runs the scans
    // From the dump's note: the library whose request started the crashed
    // thread (empty when not known), whether it was the scan thread, and the
    // call into the plug-in that ran then with the last host call in it.
    std::wstring ownerLibrary;
    bool onScanThread = false;
    std::string step;
    std::string lastHostCall;
};

struct RequestResult {
    enum class Kind { kCompleted, kCrashed, kTimedOut, kBlocked, kServerUnavailable };
    // Which limit ended a request that timed out, or was stopped: its
    // server's memory, or a program started where --no-programs forbids it.
    enum class Limit { kSilence, kMaxTime, kMemory, kProgram };

    Kind kind = Kind::kCompleted;
    RequestOutput output;
    ServerCrash crash;                      // kCrashed
    Limit limit = Limit::kSilence;          // kTimedOut
    std::vector<std::string> windowTitles;  // kTimedOut: what the server was showing
    double memoryMb = 0;                    // kMemory: what the server had committed
    double memoryLimitMb = 0;               // kMemory: the limit it met
    // Programs that appeared in the server's job while this request ran:
    // the plug-in's, ended with the server.
    std::vector<JobEvent> programs;
    // The server's peak commit, kept only where this request was the
    // server's first, so it is this plug-in's (and the server's own).
    double peakMemoryMb = 0;
    BlockingDialog dialog;  // kBlocked
    std::string error;      // kServerUnavailable
    // The server died after the previous request had finished (a thread of
    // that plug-in), before this one began: the previous plug-in's crash.
    // This request was then sent again to a fresh server.
    bool previousCrashed = false;
    ServerCrash previousCrash;
    // The previous plug-in's threads still ran after it was freed, which
    // this server found while serving this request: the server's warnings
    // about it. This request was then sent again to a fresh server.
    std::vector<std::string> previousWarnings;
};

struct SessionSettings {
    std::wstring program;     // the server executable
    std::wstring dumpFolder;  // passed as argument 4; this session's own
    DWORD silenceMs = 30000;  // no progress for this long: hung
    DWORD maxTimeMs = 0;      // a whole request may take this long; 0: no limit
    // A dialog standing this long while the server is silent blocks the
    // request at once, its picture saved in the dump folder; 0: dialogs are
    // left to the silence limit.
    DWORD dialogWaitMs = 3000;
    // A server that holds more than this after a request is ended and a new
    // one started for the next: what a leaking plug-in kept would otherwise
    // make a later plug-in run out of memory and be blamed for it. 0: never.
    double memoryLimitMb = 1024;
    // A request whose server commits more than this is stopped there, its
    // neighbours sent to a new server; 0: none. Also set as the job's limit.
    double maxMemoryMb = 0;
    // A program the plug-in starts stops the request (and, on Windows, the
    // job refuses it).
    bool noPrograms = false;
    // --untrusted: the run's protections every server starts with; null: none.
    CServerProtections* protections = nullptr;
    // Called when the server has begun writing a crash dump, which may take
    // many seconds: a waiting user sees why nothing moves.
    std::function<void()> dumpStarted;
};

class CScanSession {
  public:
    explicit CScanSession(SessionSettings settings);

    // Sends one request line (UTF-8, without line feed) and reads until the
    // next prompt.
    RequestResult Scan(const std::string& request);

    // Ends the server after the last request. True with *crash filled when
    // it had died meanwhile: the last plug-in's crash.
    bool Finish(ServerCrash* crash);

    // The running server's process, 0 when none runs.
    DWORD ServerProcessId() const { return server_ ? server_->ProcessId() : 0; }

  private:
    bool EnsureStarted(std::string* error);
    // A server that has ended (or is writing its dump): waits, bounded, for
    // the end and tells how it went.
    ServerCrash CollectCrash();
    bool CrashedSinceLastRequest(ServerCrash* crash);
    // Ends a server that holds more than the limit; true with *crash filled
    // when it crashed while ending (freeing the previous plug-in).
    bool RetireIfOverMemoryLimit(ServerCrash* crash);
    // Ends a server whose last plug-in left threads running or changed what
    // the server cannot put back; true with *crash filled when it crashed
    // while ending.
    bool RetireIfLeftBehind(ServerCrash* crash);
    RequestResult Exchange(const std::string& request);
    // Takes what the job reported and, while the request runs, looks at the
    // server's commit: true with the request stopped (the server ended)
    // when a limit was met.
    bool StopAtLimit(RequestResult* result, bool running);
    // Looks for the server's warning that a plug-in left threads running:
    // this request's retires the server before the next, the previous one's
    // goes to previousWarnings. A warning that a new server must take the
    // next plug-in retires it too.
    void NoteLeftBehind(const std::wstring& library, RequestResult* result);
    std::set<std::wstring> DumpNames() const;
    bool NewDump(std::wstring* path) const;

    SessionSettings settings_;
    std::unique_ptr<CServerProcess> server_;
    std::set<std::wstring> dumpsBefore_;  // dump files there before this server
    std::wstring previousLibrary_;        // scanned last by this server
    bool leftBehind_ = false;             // by the last plug-in: retire before the next
    int served_ = 0;                      // requests this server has taken
};

// The library named by a server's warning about threads left running, or
// false when the line is no such warning.
bool ThreadsLeftBy(const std::string& warning, std::wstring* library, unsigned long* count);
