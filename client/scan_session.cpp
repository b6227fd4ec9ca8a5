#include "client/scan_session.h"

#include <chrono>
#include <cwchar>
#include <unordered_set>

#include "client/dump_reader.h"
#include "foundation/unique_resource.h"
#include "protocol/wire.h"

namespace {

constexpr DWORD kStartTimeoutMs = 30000;
// An orderly exit, or what is left of a crash once its dump is written.
constexpr DWORD kExitWaitMs = 10000;
// A server writing its dump is not hung: under Wine a dump takes seconds
// alone and far longer when several servers crash at once.
constexpr DWORD kDumpWaitMs = 120000;
// Distinct lines a request remembers to tell progress from repetition.
constexpr size_t kProgressMemory = 65536;

using Clock = std::chrono::steady_clock;

struct WindowSearch {
    DWORD processId;
    std::vector<std::string>* titles;
};

BOOL CALLBACK CollectTitle(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->processId || !IsWindowVisible(window)) {
        return TRUE;
    }
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (wcscmp(className, wire::kSplashClassW) == 0) {
        return TRUE;  // our own splash
    }
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    search->titles->push_back(title[0] ? WideToUtf8(title)
                                       : "(untitled " + WideToUtf8(className) + ")");
    return TRUE;
}

DWORD MillisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// The library a request names: the text before a shell member's identifier.
std::wstring RequestedLibrary(const std::string& request) {
    return Utf8ToWide(request.substr(0, request.find(wire::kMemberSeparator)));
}

// A fault on another thread than the scan's, in the previous library, was
// left behind by the previous plug-in: a thread of it that outlived its scan.
bool LeftByPreviousPlugin(const ServerCrash& crash, const std::wstring& current,
                          const std::wstring& previous) {
    DumpContents dump;
    if (previous.empty() || crash.dumpPath.empty() || !ReadDump(crash.dumpPath, &dump) ||
        dump.exception.threadId == crash.scanThreadId) {
        return false;
    }
    const DumpModule* module = dump.FaultingModule();
    return module && _wcsicmp(module->path.c_str(), previous.c_str()) == 0 &&
           _wcsicmp(module->path.c_str(), current.c_str()) != 0;
}

}  // namespace

std::vector<std::string> WindowTitlesOfProcess(DWORD processId) {
    std::vector<std::string> titles;
    WindowSearch search = {processId, &titles};
    EnumWindows(CollectTitle, reinterpret_cast<LPARAM>(&search));
    return titles;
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
    std::string startError;
    if (!server->Start(launch, &startError)) {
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
    previousLibrary_.clear();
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
    bool exited = server_->WaitForExit(kExitWaitMs, &crash.exitCode);
    if (!exited && NewDump(&dump)) {
        exited = server_->WaitForExit(kDumpWaitMs, &crash.exitCode);
    }
    if (!exited) {
        server_->Terminate();
        crash.exitCode = STILL_ACTIVE;
    }
    // Only a dump this server made during this request, in a crash that wrote one.
    if (crash.exitCode == wire::kCrashExitCode && NewDump(&dump)) {
        crash.dumpPath = dump;
    }
    server_.reset();
    return crash;
}

bool CScanSession::CrashedSinceLastRequest(ServerCrash* crash) {
    std::wstring dump;
    if (!server_ || (!server_->HasExited() && !NewDump(&dump))) {
        return false;
    }
    *crash = CollectCrash();
    return true;
}

RequestResult CScanSession::Exchange(const std::string& request) {
    RequestResult result;
    dumpsBefore_ = DumpNames();
    server_->Write(request + "\n");
    const Clock::time_point started = Clock::now();
    const Clock::time_point endOfTime =
        settings_.maxTimeMs ? started + std::chrono::milliseconds(settings_.maxTimeMs)
                            : Clock::time_point::max();
    Clock::time_point lastProgress = started;
    std::unordered_set<std::string> seen;
    bool answered = false;
    for (;;) {
        Clock::time_point silenceEnds =
            lastProgress + std::chrono::milliseconds(settings_.silenceMs);
        Clock::time_point deadline = std::min(silenceEnds, endOfTime);
        std::string line;
        CServerProcess::Read read = server_->ReadLine(MillisecondsUntil(deadline), &line);
        if (read == CServerProcess::Read::kOk) {
            answered = true;
            if (line == wire::kPromptLine) {
                previousLibrary_ = RequestedLibrary(request);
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
        if (read == CServerProcess::Read::kTimeout && !server_->HasExited() && !NewDump(&dump)) {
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
        result.kind = RequestResult::Kind::kCrashed;
        result.crash = CollectCrash();
        // Died before saying a word about this request, or in code the
        // previous plug-in left running: that plug-in's crash. A fresh server
        // has no previous plug-in: whatever kills it is this request's.
        if (!previousLibrary_.empty() &&
            (!answered ||
             LeftByPreviousPlugin(result.crash, RequestedLibrary(request), previousLibrary_))) {
            result.previousCrashed = true;
            result.previousCrash = result.crash;
        }
        return result;
    }
}

RequestResult CScanSession::Scan(const std::string& request) {
    RequestResult result;
    ServerCrash idleCrash;
    bool crashedMeanwhile = CrashedSinceLastRequest(&idleCrash);
    if (!EnsureStarted(&result.error)) {
        result.kind = RequestResult::Kind::kServerUnavailable;
    } else {
        result = Exchange(request);
        // The request never ran on a healthy server: again, on a fresh one.
        if (result.previousCrashed) {
            idleCrash = result.previousCrash;
            crashedMeanwhile = true;
            std::string error;
            result = EnsureStarted(&error) ? Exchange(request) : RequestResult();
            if (!error.empty()) {
                result.kind = RequestResult::Kind::kServerUnavailable;
                result.error = error;
            }
        }
    }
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
