#include "client/scan_session.h"

#include "protocol/wire.h"

namespace {

constexpr DWORD kStartTimeoutMs = 30000;
constexpr DWORD kExitWaitMs = 10000;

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

}  // namespace

std::vector<std::string> WindowTitlesOfProcess(DWORD processId) {
    std::vector<std::string> titles;
    WindowSearch search = {processId, &titles};
    EnumWindows(CollectTitle, reinterpret_cast<LPARAM>(&search));
    return titles;
}

CScanSession::CScanSession(std::wstring program, std::wstring dumpFolder, DWORD silenceTimeoutMs)
    : program_(std::move(program)),
      dumpFolder_(std::move(dumpFolder)),
      silenceMs_(silenceTimeoutMs) {}

bool CScanSession::EnsureStarted(std::string* error) {
    if (server_) {
        return true;
    }
    auto server = std::make_unique<CServerProcess>();
    ServerLaunch launch;
    launch.program = program_;
    launch.dumpFolder = dumpFolder_;
    std::string startError;
    if (!server->Start(launch, &startError)) {
        *error = "Cannot start the scan server " + WideToUtf8(program_) + ": " + startError;
        return false;
    }
    std::string greeting;
    if (server->ReadUntil(wire::kPrompt, kStartTimeoutMs, &greeting) != CServerProcess::Read::kOk) {
        *error = "The scan server " + WideToUtf8(program_) +
                 " did not start: " + (greeting.empty() ? "no output" : greeting);
        return false;
    }
    server_ = std::move(server);
    return true;
}

std::wstring CScanSession::NewestDumpSince(const FILETIME& since) const {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dumpFolder_ + L"\\ScanServer-*.mdmp").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return std::wstring();
    }
    std::wstring newest;
    FILETIME newestTime = since;
    do {
        if (CompareFileTime(&data.ftLastWriteTime, &newestTime) >= 0) {
            newestTime = data.ftLastWriteTime;
            newest = dumpFolder_ + L"\\" + data.cFileName;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return newest;
}

RequestResult CScanSession::Scan(const std::string& request) {
    RequestResult result;
    if (!EnsureStarted(&result.error)) {
        result.kind = RequestResult::Kind::kServerUnavailable;
        return result;
    }
    FILETIME started;
    GetSystemTimeAsFileTime(&started);
    // Dump names carry whole seconds: accept a dump from the start of this second.
    ULARGE_INTEGER startSecond;
    startSecond.LowPart = started.dwLowDateTime;
    startSecond.HighPart = started.dwHighDateTime;
    startSecond.QuadPart -= startSecond.QuadPart % 10000000ull;
    started.dwLowDateTime = startSecond.LowPart;
    started.dwHighDateTime = startSecond.HighPart;

    server_->Write(request + "\n");
    for (;;) {
        std::string line;
        CServerProcess::Read read = server_->ReadLine(silenceMs_, &line);
        if (read == CServerProcess::Read::kOk) {
            if (line == wire::kPromptLine) {
                return result;
            }
            result.output.Add(line);
            continue;
        }
        if (read == CServerProcess::Read::kTimeout) {
            result.kind = RequestResult::Kind::kTimedOut;
            result.windowTitles = WindowTitlesOfProcess(server_->ProcessId());
            server_->Terminate();
        } else {
            if (!line.empty()) {
                result.output.Add(line);  // an unterminated last line
            }
            result.kind = RequestResult::Kind::kCrashed;
            if (!server_->WaitForExit(kExitWaitMs, &result.exitCode)) {
                server_->Terminate();
                result.exitCode = STILL_ACTIVE;
            }
            result.dumpPath = NewestDumpSince(started);
        }
        server_.reset();
        return result;
    }
}
