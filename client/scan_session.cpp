#include "client/scan_session.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <unordered_set>

#include "client/dialog_watch.h"
#include "client/dump_reader.h"
#include "client/process_memory.h"
#include "foundation/unique_resource.h"
#include "protocol/wire.h"
#include "foundation/path_text.h"

namespace {

constexpr DWORD kStartTimeoutMs = 30000;
// How often a running request's server is looked at for its commit and the
// programs in its job: a plug-in that eats memory gets this long to eat more.
constexpr auto kLimitLookInterval = std::chrono::milliseconds(50);
// A process start can fail for a moment (a virus scanner holding the exe,
// Wine's loader losing a race for address space), so a failed start is tried
// once more after this pause before the request is called unserved. A
// missing exe is not tried again.
constexpr DWORD kStartRetryMs = 500;
// An orderly exit, or what is left of a crash once its dump is written.
constexpr DWORD kExitWaitMs = 10000;
// A server writing its dump is not hung: under Wine a dump takes seconds
// alone and far longer when several servers crash at once.
constexpr DWORD kDumpWaitMs = 120000;
// Distinct lines a request remembers to tell progress from repetition.
constexpr size_t kProgressMemory = 65536;

using Clock = std::chrono::steady_clock;

// Rounded up, so a wait ends at its time or after it, never just before.
DWORD MillisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// The library a request names: the text before a shell member's identifier
// or the check suffix.
std::wstring RequestedLibrary(const std::string& request) {
    return Utf8ToWide(request.substr(0, request.find_first_of(wire::kLibraryEnds)));
}

bool SameLibrary(const std::wstring& a, const std::wstring& b) {
    return SamePathText(a, b);
}

// The crash as its dump tells it, with what the server's note says of it.
void ReadCrashDump(ServerCrash* crash) {
    crash->report = ReadCrashReport(crash->dumpPath);
    if (!crash->report.read || !crash->report.dump.hasNote) {
        return;
    }
    const wire::CrashNote& note = crash->report.dump.note;
    if (note.ownerKnown) {
        std::wstring owner = note.ownerRequest;
        crash->ownerLibrary = owner.substr(0, owner.find_first_of(wire::kLibraryEndsW));
    }
    crash->onScanThread = note.onScanThread != 0;
    crash->step = note.step;
    crash->lastHostCall = note.lastHostCall;
}

}  // namespace

bool ThreadsLeftBy(const std::string& warning, std::wstring* library, unsigned long* count) {
    const size_t prefix = sizeof(wire::kThreadsLeftRunning) - 1;
    size_t by = warning.find(wire::kThreadsLeftBy, prefix);
    if (warning.compare(0, prefix, wire::kThreadsLeftRunning) != 0 || by == std::string::npos) {
        return false;
    }
    *count = strtoul(warning.c_str() + prefix, nullptr, 10);
    *library = Utf8ToWide(warning.substr(by + sizeof(wire::kThreadsLeftBy) - 1));
    return true;
}

CScanSession::CScanSession(SessionSettings settings) : settings_(std::move(settings)) {}

bool CScanSession::EnsureStarted(std::string* error) {
    if (server_) {
        return true;
    }
    auto server = std::make_unique<CServerProcess>();
    ServerLaunch launch;
    launch.program = settings_.program;
    launch.dumpFolder = settings_.dumpFolder;
    launch.memoryLimitMb = settings_.maxMemoryMb;
    launch.onlyTheServer = settings_.noPrograms;
    launch.protections = settings_.protections;
    std::string startError;
    bool started = server->Start(launch, &startError);
    if (!started && GetFileAttributesW(launch.program.c_str()) != INVALID_FILE_ATTRIBUTES) {
        Sleep(kStartRetryMs);
        server = std::make_unique<CServerProcess>();
        started = server->Start(launch, &startError);
    }
    if (!started) {
        *error =
            "Cannot start the scan server " + WideToUtf8(settings_.program) + ": " + startError;
        return false;
    }
    std::string greeting;
    if (server->ReadUntil(wire::kPrompt, kStartTimeoutMs, &greeting) != CServerProcess::Read::kOk) {
        *error = "The scan server " + WideToUtf8(settings_.program) +
                 " did not start: " + (greeting.empty() ? "no output" : greeting);
        return false;
    }
    server_ = std::move(server);
    served_ = 0;
    previousLibrary_.clear();
    leftBehind_ = false;
    // The folder is this server's alone: a dump not there now is its own,
    // and nothing else adds one while it lives.
    dumpsBefore_ = DumpNames();
    return true;
}

std::set<std::wstring> CScanSession::DumpNames() const {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW data;
    CUniqueFind find(FindFirstFileW((settings_.dumpFolder + L"\\*").c_str(), &data));
    if (!find) {
        return names;
    }
    do {
        wire::DumpName parsed;
        if (wire::ParseDumpFileName(data.cFileName, &parsed)) {
            names.insert(data.cFileName);
        }
    } while (FindNextFileW(find.Get(), &data));
    return names;
}

bool CScanSession::NewDump(std::wstring* path) const {
    for (const std::wstring& name : DumpNames()) {
        if (dumpsBefore_.count(name) == 0) {
            *path = settings_.dumpFolder + L"\\" + name;
            return true;
        }
    }
    return false;
}

ServerCrash CScanSession::CollectCrash() {
    ServerCrash crash;
    crash.scanThreadId = server_->ThreadId();
    std::wstring dump;
    // A dump under way takes seconds under Wine: say so, then wait for it.
    auto waitForDump = [&] {
        if (settings_.dumpStarted) {
            settings_.dumpStarted();
        }
        return server_->WaitForExit(kDumpWaitMs, &crash.exitCode);
    };
    bool writing = !server_->HasExited() && NewDump(&dump);
    bool exited = writing ? waitForDump() : server_->WaitForExit(kExitWaitMs, &crash.exitCode);
    if (!exited && !writing && NewDump(&dump)) {
        exited = waitForDump();
    }
    if (!exited) {
        server_->Terminate();
        crash.exitCode = STILL_ACTIVE;
    }
    // Only a dump this server made during this request, in a crash that wrote one.
    if (crash.exitCode == wire::kCrashExitCode && NewDump(&dump)) {
        crash.dumpPath = dump;
        ReadCrashDump(&crash);
    }
    server_.reset();
    return crash;
}

// A server still writing the dump of a crash between requests is taken for
// a live one: the request then finds the crash, which its dump's note
// charges to the plug-in whose thread it was, and runs again on a fresh
// server. The folder is not listed for every request.
bool CScanSession::CrashedSinceLastRequest(ServerCrash* crash) {
    if (!server_ || !server_->HasExited()) {
        return false;
    }
    *crash = CollectCrash();
    return true;
}

bool CScanSession::RetireIfOverMemoryLimit(ServerCrash* crash) {
    if (!server_ || settings_.memoryLimitMb <= 0 ||
        HeldMemoryMb(server_->ProcessHandle()) <= settings_.memoryLimitMb) {
        return false;
    }
    return Finish(crash);
}

void CScanSession::NoteLeftBehind(const std::wstring& library, RequestResult* result) {
    for (const std::string& warning : result->output.warnings) {
        if (AsksForNewServer(warning)) {
            leftBehind_ = true;
            continue;
        }
        std::wstring by;
        unsigned long count = 0;
        if (!ThreadsLeftBy(warning, &by, &count)) {
            continue;
        }
        if (SameLibrary(by, library)) {
            leftBehind_ = true;
        } else {
            result->previousWarnings.push_back(warning);
        }
    }
}

bool CScanSession::RetireIfLeftBehind(ServerCrash* crash) {
    if (!leftBehind_) {
        return false;
    }
    leftBehind_ = false;
    return Finish(crash);
}

bool CScanSession::StopAtLimit(RequestResult* result, bool running) {
    bool memoryLimitMet = false;
    for (JobEvent& event : server_->TakeJobEvents()) {
        if (event.kind == JobEvent::Kind::kMemoryLimit) {
            memoryLimitMet = true;
        } else {
            result->programs.push_back(std::move(event));
        }
    }
    // What a finished request left committed is the retiring's to judge.
    const double committed =
        running && settings_.maxMemoryMb > 0 ? CommitOf(server_->ProcessHandle()).nowMb : 0.0;
    if (memoryLimitMet || (settings_.maxMemoryMb > 0 && committed > settings_.maxMemoryMb)) {
        result->limit = RequestResult::Limit::kMemory;
        result->memoryMb = std::max(committed, settings_.maxMemoryMb);
        result->memoryLimitMb = settings_.maxMemoryMb;
    } else if (settings_.noPrograms && !result->programs.empty()) {
        result->limit = RequestResult::Limit::kProgram;
    } else {
        return false;
    }
    result->kind = RequestResult::Kind::kTimedOut;
    server_->Terminate();
    server_.reset();
    return true;
}

RequestResult CScanSession::Exchange(const std::string& request) {
    RequestResult result;
    const bool aloneInServer = served_++ == 0;
    server_->Write(request + "\n");
    const Clock::time_point started = Clock::now();
    const Clock::time_point endOfTime =
        settings_.maxTimeMs ? started + std::chrono::milliseconds(settings_.maxTimeMs)
                            : Clock::time_point::max();
    Clock::time_point lastProgress = started;
    std::unordered_set<std::string> seen;
    bool answered = false;
    CDialogWatch dialogs(server_->ProcessId(), settings_.dialogWaitMs, started);
    Clock::time_point nextLimitLook = started + kLimitLookInterval;
    for (;;) {
        Clock::time_point silenceEnds =
            lastProgress + std::chrono::milliseconds(settings_.silenceMs);
        Clock::time_point deadline = std::min(silenceEnds, endOfTime);
        Clock::time_point wake = std::min(deadline, dialogs.NextLook(lastProgress));
        std::string line;
        CServerProcess::Read read =
            server_->ReadLine(MillisecondsUntil(std::min(wake, nextLimitLook)), &line);
        const bool ended = read == CServerProcess::Read::kOk && line == wire::kPromptLine;
        if (read != CServerProcess::Read::kClosed && (ended || Clock::now() >= nextLimitLook)) {
            nextLimitLook = Clock::now() + kLimitLookInterval;
            if (StopAtLimit(&result, !ended)) {
                return result;
            }
        }
        if (read == CServerProcess::Read::kTimeout && Clock::now() < wake) {
            continue;  // only the limits' look was due
        }
        if (read == CServerProcess::Read::kOk) {
            answered = true;
            if (ended) {
                NoteLeftBehind(RequestedLibrary(request), &result);
                previousLibrary_ = RequestedLibrary(request);
                if (aloneInServer) {
                    result.peakMemoryMb = CommitOf(server_->ProcessHandle()).peakMb;
                }
                return result;
            }
            // A line seen before in this request (the same callback again and
            // again) is not progress.
            if (seen.size() >= kProgressMemory || seen.insert(line).second) {
                lastProgress = Clock::now();
            }
            result.output.Add(line);
            continue;
        }
        std::wstring dump;
        // Only a live server that writes no dump can be blocked or hung.
        if (read == CServerProcess::Read::kTimeout && !server_->HasExited() && !NewDump(&dump)) {
            HWND dialog = dialogs.Look(lastProgress);
            if (dialog) {
                BlockingDialog blocking =
                    DescribeDialog(dialog, server_->ProcessId(), settings_.dumpFolder);
                // A crash that began meanwhile is a crash: the next round finds it.
                if (server_->HasExited() || NewDump(&dump)) {
                    if (!blocking.shotPath.empty()) {
                        DeleteFileW(blocking.shotPath.c_str());
                    }
                    continue;
                }
                result.kind = RequestResult::Kind::kBlocked;
                result.dialog = std::move(blocking);
                server_->Terminate();
                server_.reset();
                return result;
            }
            if (Clock::now() < deadline) {
                continue;
            }
            result.kind = RequestResult::Kind::kTimedOut;
            result.limit = Clock::now() >= endOfTime ? RequestResult::Limit::kMaxTime
                                                     : RequestResult::Limit::kSilence;
            result.windowTitles = WindowTitlesOfProcess(server_->ProcessId());
            server_->Terminate();
            server_.reset();
            return result;
        }
        if (!line.empty()) {
            result.output.Add(line);  // an unterminated last line
            answered = true;
        }
        // Where the job enforces the memory limit (Windows), an allocation
        // past it failed and the plug-in may have crashed of it: the limit's.
        bool memoryLimitMet = false;
        for (JobEvent& event : server_->TakeJobEvents()) {
            if (event.kind == JobEvent::Kind::kMemoryLimit) {
                memoryLimitMet = true;
            } else {
                result.programs.push_back(std::move(event));
            }
        }
        if (memoryLimitMet) {
            result.kind = RequestResult::Kind::kTimedOut;
            result.limit = RequestResult::Limit::kMemory;
            result.memoryLimitMb = result.memoryMb = settings_.maxMemoryMb;
            server_->Terminate();
            server_.reset();
            return result;
        }
        result.kind = RequestResult::Kind::kCrashed;
        result.crash = CollectCrash();
        // A thread the previous plug-in started, or a server that died before
        // saying a word about this request: the previous plug-in's crash. A
        // fresh server has no previous plug-in: whatever kills it is this
        // request's.
        const ServerCrash& crash = result.crash;
        bool othersThread = !crash.ownerLibrary.empty() &&
                            !SameLibrary(crash.ownerLibrary, RequestedLibrary(request));
        if (!previousLibrary_.empty() &&
            (othersThread || (!answered && crash.ownerLibrary.empty()))) {
            result.previousCrashed = true;
            result.previousCrash = result.crash;
        }
        return result;
    }
}

RequestResult CScanSession::Scan(const std::string& request) {
    ServerCrash idleCrash;
    bool crashedMeanwhile = CrashedSinceLastRequest(&idleCrash) ||
                            RetireIfOverMemoryLimit(&idleCrash) || RetireIfLeftBehind(&idleCrash);
    RequestResult result;
    std::vector<std::string> previousWarnings;
    if (!EnsureStarted(&result.error)) {
        result.kind = RequestResult::Kind::kServerUnavailable;
    } else {
        result = Exchange(request);
        previousWarnings = std::move(result.previousWarnings);
        ServerCrash endCrash;
        if (result.previousCrashed) {
            idleCrash = result.previousCrash;
            crashedMeanwhile = true;
        } else if (!previousWarnings.empty() && Finish(&endCrash)) {
            idleCrash = endCrash;
            crashedMeanwhile = true;
        }
        // The request never ran on a healthy server, or ran beside the
        // previous plug-in's leftover threads: again, on a fresh one.
        if (result.previousCrashed || !previousWarnings.empty()) {
            std::string error;
            result = EnsureStarted(&error) ? Exchange(request) : RequestResult();
            if (!error.empty()) {
                result.kind = RequestResult::Kind::kServerUnavailable;
                result.error = error;
            }
        }
    }
    result.previousWarnings = std::move(previousWarnings);
    if (crashedMeanwhile) {
        result.previousCrashed = true;
        result.previousCrash = idleCrash;
    }
    return result;
}

bool CScanSession::Finish(ServerCrash* crash) {
    if (!server_) {
        return false;
    }
    if (CrashedSinceLastRequest(crash)) {
        return true;
    }
    server_->CloseInput();
    DWORD exitCode = 0;
    std::wstring dump;
    if (server_->WaitForExit(kExitWaitMs, &exitCode) && exitCode == 0 && !NewDump(&dump)) {
        server_.reset();
        return false;
    }
    // It ended in a crash while shutting down: freeing the last library, or
    // a thread of the last plug-in.
    *crash = CollectCrash();
    return true;
}
