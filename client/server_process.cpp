#include "client/server_process.h"

#include <tlhelp32.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <cwchar>
#include <mutex>
#include <thread>

#include "client/start_attributes.h"
#include "foundation/host_text.h"
#include "foundation/timeline.h"
#include "protocol/wire.h"

namespace {

// After the server has ended, how long its last bytes may take to arrive
// before the output counts as ended although something still holds the pipe.
constexpr DWORD kDrainAfterExitMs = 1000;
// How often a wait for output looks whether the server has ended.
constexpr DWORD kExitPollMs = 250;
// How long the destructor waits for the reader before leaving it behind.
constexpr DWORD kReaderStopMs = 5000;

// A job that ends its processes when its last handle closes, with the
// launch's limits. Windows enforces them all; Wine only the first.
CUniqueHandle NewKillOnCloseJob(const ServerLaunch* launch = nullptr) {
    CUniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (launch && launch->memoryLimitMb > 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(launch->memoryLimitMb * 1024 * 1024);
    }
    if (launch && launch->onlyTheServer) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
        limits.BasicLimitInformation.ActiveProcessLimit = 1;
    }
    if (job && !SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                        sizeof(limits))) {
        job.Reset();
    }
    if (job && launch) {
        // The session's own: no logging off or shutting down, no display or
        // system settings, no clipboard, no global atoms. The splash and the
        // plug-ins' windows are still seen.
        JOBOBJECT_BASIC_UI_RESTRICTIONS ui = {};
        ui.UIRestrictionsClass =
            JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
            JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_READCLIPBOARD |
            JOB_OBJECT_UILIMIT_WRITECLIPBOARD | JOB_OBJECT_UILIMIT_GLOBALATOMS;
        SetInformationJobObject(job.Get(), JobObjectBasicUIRestrictions, &ui, sizeof(ui));
    }
    return job;
}

// The dump folder where it is a folder a current folder can be (shorter
// than the classic path limit), else the system's own.
std::wstring NeutralFolder(const std::wstring& dumpFolder) {
    const DWORD attributes = GetFileAttributesW(dumpFolder.c_str());
    if (!dumpFolder.empty() && dumpFolder.size() < MAX_PATH - 2 &&
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return dumpFolder;
    }
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(system, length) : std::wstring();
}

// A port the job reports its processes' starts and its limits through.
CUniqueHandle NewJobPort(HANDLE job) {
    CUniqueHandle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {};
    association.CompletionKey = job;
    association.CompletionPort = port.Get();
    if (port && !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation,
                                         &association, sizeof(association))) {
        port.Reset();
    }
    return port;
}

std::wstring ProgramOf(DWORD processId) {
    CUniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (!process || !QueryFullProcessImageNameW(process.Get(), 0, path, &size)) {
        return std::wstring();
    }
    return std::wstring(path, size);
}

// The process that started processId, and its program's file name, by the
// system's list of processes; false when it is not there any more.
bool ListedProcess(DWORD processId, DWORD* parent, std::wstring* file) {
    CUniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.Get() == INVALID_HANDLE_VALUE) {
        return false;
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry)) {
        if (entry.th32ProcessID == processId) {
            *parent = entry.th32ParentProcessID;
            *file = entry.szExeFile;
            return true;
        }
    }
    return false;
}

// A new process's program: its path once the system can say it (a process
// just created may not be able to yet), else its file name from the list.
std::wstring NewProgramOf(DWORD processId, const std::wstring& listedFile) {
    constexpr int kTries = 10;
    for (int i = 0; i < kTries; ++i) {
        std::wstring path = ProgramOf(processId);
        if (!path.empty()) {
            return path;
        }
        Sleep(10);
    }
    return listedFile;
}

// Where a job of its own cannot be had (a system without nested jobs, when
// this process already runs in one), every server joins this shared job,
// which still ends them all with this process.
HANDLE SharedServerJob() {
    static CUniqueHandle job = NewKillOnCloseJob();
    return job.Get();
}

std::wstring Hex(uintptr_t value) {
    wchar_t text[32];
    swprintf(text, 32, L"%llx", static_cast<unsigned long long>(value));
    return text;
}

// The NUL device as an inheritable handle: the server's standard handles, so
// nothing a plug-in prints reaches the host's console or pipes.
CUniqueHandle InheritableNul() {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    return CUniqueHandle(nul == INVALID_HANDLE_VALUE ? nullptr : nul);
}

// The server's process, suspended, inheriting exactly the handles given:
// with the protections of --untrusted when the launch asks for them.
bool CreateSuspended(const ServerLaunch& launch, std::wstring commandLine, const wchar_t* folder,
                     STARTUPINFOEXW startup, const std::vector<HANDLE>& inherited,
                     PROCESS_INFORMATION* info, std::string* error) {
    DWORD code = 0;
    if (launch.protections) {
        const ServerStart start = {launch.program,    commandLine, folder,
                                   launch.dumpFolder, startup,     inherited};
        if (!launch.protections->Create(start, info, &code)) {
            *error = DescribeSystemError(code);
            return false;
        }
        return true;
    }
    CStartAttributes inherit(inherited);
    startup.lpAttributeList = inherit.Get();
    if (!startup.lpAttributeList) {
        *error = "Cannot list the handles to inherit, " + DescribeSystemError(GetLastError());
        return false;
    }
    if (!CreateProcessW(launch.program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder,
                        &startup.StartupInfo, info)) {
        *error = DescribeSystemError(GetLastError());
        return false;
    }
    return true;
}

std::wstring CommandLineFor(const ServerLaunch& launch, HANDLE childInput, HANDLE childOutput) {
    std::wstring commandLine = QuoteArgument(launch.program);
    if (!launch.rawArguments.empty()) {
        for (const std::wstring& argument : launch.rawArguments) {
            commandLine += L" " + QuoteArgument(argument);
        }
        return commandLine;
    }
    if (!launch.passInput) {
        return commandLine;
    }
    commandLine += L" " + Hex(reinterpret_cast<uintptr_t>(childInput));
    if (!launch.passOutput) {
        return commandLine;
    }
    commandLine += L" " + Hex(reinterpret_cast<uintptr_t>(childOutput));
    if (!launch.passHostWindow) {
        return commandLine;
    }
    commandLine += L" " + Hex(launch.hostWindow);
    if (launch.passDumpFolder) {
        commandLine += L" " + QuoteArgument(launch.dumpFolder);
    }
    return commandLine;
}

}  // namespace

// What the reader thread fills. It may outlive the CServerProcess: a read
// that something else keeps blocked must never write into freed memory.
struct CServerProcess::OutputState {
    CUniqueHandle pipe;  // our read end of the server's output
    std::mutex mutex;
    std::condition_variable changed;
    std::string received;
    bool ended = false;
    std::chrono::steady_clock::time_point exitSeen;  // when a wait first saw the server ended
    CUniqueHandle readerDone{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

namespace {

void ReaderLoop(std::shared_ptr<CServerProcess::OutputState> output, DWORD processId) {
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(output->pipe.Get(), buffer, sizeof(buffer), &got, nullptr) || got == 0) {
            break;
        }
        if (TimelineEnabled()) {
            bool prompt = std::string(buffer, got).find(wire::kPrompt) != std::string::npos;
            MarkTimeline(prompt ? "received prompt" : "received", processId);
        }
        std::lock_guard<std::mutex> lock(output->mutex);
        output->received.append(buffer, got);
        output->changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(output->mutex);
        output->ended = true;
        output->changed.notify_all();
    }
    SetEvent(output->readerDone.Get());
}

}  // namespace

std::wstring QuoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

CServerProcess::CServerProcess() : output_(std::make_shared<OutputState>()) {}

CServerProcess::~CServerProcess() {
    Terminate();
    input_.Reset();
    // Ending the job ended whatever held the pipe, so the reader ends too;
    // should it not, it is left behind with the state it owns. A server that
    // never started has no reader to wait for.
    if (output_->pipe) {
        WaitForSingleObject(output_->readerDone.Get(), kReaderStopMs);
    }
}

bool CServerProcess::Start(const ServerLaunch& launch, std::string* error) {
    CUniqueHandle childInput, childOutput, readEnd, writeEnd;
    if (!CreatePipe(childInput.Put(), writeEnd.Put(), nullptr, 0) ||
        !CreatePipe(readEnd.Put(), childOutput.Put(), nullptr, 1 << 16)) {
        *error = "CreatePipe failed, " + DescribeSystemError(GetLastError());
        return false;
    }
    std::wstring commandLine = CommandLineFor(launch, childInput.Get(), childOutput.Get());

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    CUniqueHandle nul = InheritableNul();
    std::vector<HANDLE> inherited = {childInput.Get(), childOutput.Get()};
    if (!launch.passOutput || !launch.passInput || !launch.rawArguments.empty()) {
        startup.StartupInfo.hStdOutput = childOutput.Get();
    } else if (nul) {
        startup.StartupInfo.hStdInput = nul.Get();
        startup.StartupInfo.hStdOutput = nul.Get();
        startup.StartupInfo.hStdError = nul.Get();
        inherited.push_back(nul.Get());
    }
    SetHandleInformation(childInput.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(childOutput.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION info = {};
    MarkTimeline("create server");
    // Suspended until it belongs to a job, so not one instruction runs outside it.
    // A neutral current folder: the loader searches it for a plug-in's DLLs,
    // so the user's (wherever the scanner was run) would decide whether a
    // DLL counts as missing.
    const std::wstring folder = NeutralFolder(launch.dumpFolder);
    if (!CreateSuspended(launch, commandLine, folder.empty() ? nullptr : folder.c_str(), startup,
                         inherited, &info, error)) {
        return false;
    }
    process_.Reset(info.hProcess);
    CUniqueHandle thread(info.hThread);
    processId_ = info.dwProcessId;
    threadId_ = info.dwThreadId;
    MarkTimeline("server created", processId_);
    // A job of its own, so ending this server ends the helpers it started.
    job_ = NewKillOnCloseJob(&launch);
    jobPort_ = job_ ? NewJobPort(job_.Get()) : CUniqueHandle();
    if (!job_ || !AssignProcessToJobObject(job_.Get(), process_.Get())) {
        job_.Reset();
        jobPort_.Reset();
        if (SharedServerJob()) {
            AssignProcessToJobObject(SharedServerJob(), process_.Get());
        }
    }
    ResumeThread(thread.Get());

    input_ = std::move(writeEnd);
    output_->pipe = std::move(readEnd);
    std::thread(ReaderLoop, output_, processId_).detach();
    return true;
}

std::vector<JobEvent> CServerProcess::TakeJobEvents() {
    std::vector<JobEvent> events;
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* detail = nullptr;
    while (jobPort_ && GetQueuedCompletionStatus(jobPort_.Get(), &message, &key, &detail, 0)) {
        const auto processId = static_cast<DWORD>(reinterpret_cast<uintptr_t>(detail));
        if (message == JOB_OBJECT_MSG_NEW_PROCESS && processId != processId_) {
            JobEvent event;
            event.kind = JobEvent::Kind::kNewProcess;
            event.processId = processId;
            DWORD parent = 0;
            std::wstring file;
            const bool listed = ListedProcess(processId, &parent, &file);
            event.path = NewProgramOf(processId, file);
            if (listed && parent != processId_) {
                event.startedBy = ProgramOf(parent);
            }
            events.push_back(std::move(event));
        } else if (message == JOB_OBJECT_MSG_PROCESS_MEMORY_LIMIT) {
            JobEvent event;
            event.kind = JobEvent::Kind::kMemoryLimit;
            event.processId = processId;
            events.push_back(std::move(event));
        }
    }
    return events;
}

bool CServerProcess::Write(const std::string& bytes) {
    MarkTimeline("send", processId_);
    DWORD written = 0;
    return input_ &&
           WriteFile(input_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size();
}

void CServerProcess::CloseInput() {
    input_.Reset();
}

bool CServerProcess::WaitForOutput(std::unique_lock<std::mutex>& lock, DWORD timeoutMs,
                                   const std::function<bool()>& ready) {
    OutputState& out = *output_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (ready() || out.ended) {
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Once the server has ended, its last bytes get a moment to arrive;
        // after that the output counts as ended, even while a process it
        // started still holds the pipe.
        if (HasExited()) {
            if (out.exitSeen == std::chrono::steady_clock::time_point()) {
                out.exitSeen = now;
            } else if (now - out.exitSeen >= std::chrono::milliseconds(kDrainAfterExitMs)) {
                out.ended = true;
                continue;
            }
        }
        auto step = std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(kExitPollMs));
        out.changed.wait_for(lock, step);
    }
}

CServerProcess::Read CServerProcess::ReadUntil(const std::string& marker, DWORD timeoutMs,
                                               std::string* bytes) {
    OutputState& out = *output_;
    std::unique_lock<std::mutex> lock(out.mutex);
    size_t found = std::string::npos;
    bool done = WaitForOutput(lock, timeoutMs, [&] {
        found = out.received.find(marker);
        return found != std::string::npos;
    });
    if (found != std::string::npos) {
        *bytes = out.received.substr(0, found + marker.size());
        out.received.erase(0, found + marker.size());
        return Read::kOk;
    }
    *bytes = out.received;
    return done ? Read::kClosed : Read::kTimeout;
}

CServerProcess::Read CServerProcess::ReadLine(DWORD timeoutMs, std::string* line) {
    Read result = ReadUntil("\n", timeoutMs, line);
    if (result == Read::kOk) {
        line->pop_back();
    }
    return result;
}

CServerProcess::Read CServerProcess::ReadToEnd(DWORD timeoutMs, std::string* bytes) {
    OutputState& out = *output_;
    std::unique_lock<std::mutex> lock(out.mutex);
    bool ended = WaitForOutput(lock, timeoutMs, [] { return false; });
    *bytes = out.received;
    out.received.clear();
    return ended ? Read::kClosed : Read::kTimeout;
}

bool CServerProcess::WaitForExit(DWORD timeoutMs, DWORD* exitCode) {
    if (!process_ || WaitForSingleObject(process_.Get(), timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    GetExitCodeProcess(process_.Get(), exitCode);
    return true;
}

bool CServerProcess::HasExited() const {
    return process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_OBJECT_0;
}

void CServerProcess::Terminate() {
    if (job_) {
        TerminateJobObject(job_.Get(), 1);
    } else if (process_ && !HasExited()) {
        TerminateProcess(process_.Get(), 1);
    }
    if (process_) {
        WaitForSingleObject(process_.Get(), 5000);
    }
}
