// The host's side of the conversation with a scan server: starts it with two
// anonymous pipes, writes requests, reads its lines with deadlines, and makes
// sure neither it nor anything it started outlives its owner.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/server_protections.h"
#include "foundation/unique_resource.h"

struct ServerLaunch {
    std::wstring program;
    // Arguments 1 and 2 carry the pipe handles; without argument 2 the output
    // pipe is given to the server as its standard output instead.
    bool passInput = true;
    bool passOutput = true;
    uintptr_t hostWindow = 0;
    bool passHostWindow = true;
    std::wstring dumpFolder;
    bool passDumpFolder = true;
    // Replaces the arguments after the program entirely when not empty.
    std::vector<std::wstring> rawArguments;
    // The job's limits, which Windows enforces (Wine accepts and ignores
    // them, so the host watches memory and programs itself): the server's
    // commit (0: none), and no process but the server (--no-programs).
    double memoryLimitMb = 0;
    bool onlyTheServer = false;
    // --untrusted: the run's protections, which the start applies and notes;
    // null: the server starts with the scanner's own rights.
    CServerProtections* protections = nullptr;
};

// What the server's job tells of its processes.
struct JobEvent {
    enum class Kind { kNewProcess, kMemoryLimit };
    Kind kind = Kind::kNewProcess;
    DWORD processId = 0;
    std::wstring path;       // kNewProcess: its program, when it could be read
    std::wstring startedBy;  // kNewProcess: the program that started it, when not the server
};

// Quotes one argument so CommandLineToArgvW gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument);

class CServerProcess {
  public:
    enum class Read { kOk, kTimeout, kClosed };

    CServerProcess();
    CServerProcess(const CServerProcess&) = delete;
    CServerProcess& operator=(const CServerProcess&) = delete;
    ~CServerProcess();

    // False with the reason in *error when the process cannot be started.
    bool Start(const ServerLaunch& launch, std::string* error);

    bool Write(const std::string& bytes);
    void CloseInput();

    // Everything up to and including the first occurrence of marker. On a
    // timeout or when the output ends first, *bytes holds what came so far
    // and stays unread. The output counts as ended once the process has
    // ended and its last bytes are read, even while something it started
    // still holds the pipe.
    Read ReadUntil(const std::string& marker, DWORD timeoutMs, std::string* bytes);
    // One line without its line feed.
    Read ReadLine(DWORD timeoutMs, std::string* line);
    // Waits until the output has ended; returns what remained unread.
    Read ReadToEnd(DWORD timeoutMs, std::string* bytes);

    // False on timeout; the process is then still running.
    bool WaitForExit(DWORD timeoutMs, DWORD* exitCode);
    bool HasExited() const;
    // Ends the server and every process it started.
    void Terminate();

    // What the job reported since the last call (never the server's own
    // start); empty when it has no port to report through.
    std::vector<JobEvent> TakeJobEvents();

    DWORD ProcessId() const { return processId_; }
    DWORD ThreadId() const { return threadId_; }
    HANDLE ProcessHandle() const { return process_.Get(); }

    // Shared with the thread that reads the output, which may outlive this
    // object.
    struct OutputState;

  private:
    // Waits, with the output's lock held by lock, until ready() or the output
    // has ended; false on timeout.
    bool WaitForOutput(std::unique_lock<std::mutex>& lock, DWORD timeoutMs,
                       const std::function<bool()>& ready);

    CUniqueHandle job_;
    CUniqueHandle jobPort_;  // the job's completion port
    CUniqueHandle process_;
    DWORD processId_ = 0;
    DWORD threadId_ = 0;
    CUniqueHandle input_;  // our write end of the server's input
    std::shared_ptr<OutputState> output_;
};
