#include "client/server_process.h"

#include <chrono>
#include <cwchar>
#include <vector>

namespace {

// A list of exactly the handles a child inherits. Without it a server
// started by another thread at the same moment would inherit this server's
// pipe ends and keep them open after this server ends; a lock around the
// creation would do too, but Wine holds CreateProcess until the child has
// started (a minute for a 32-bit one under emulation), and every other
// server start would wait that long.
class CInheritList {
  public:
    CInheritList(HANDLE first, HANDLE second) : handles_{first, second} {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size / sizeof(void*) + 1);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                          sizeof(handles_), nullptr, nullptr)) {
                list_ = list;
            } else {
                DeleteProcThreadAttributeList(list);
            }
        }
    }
    ~CInheritList() {
        if (list_) {
            DeleteProcThreadAttributeList(list_);
        }
    }
    CInheritList(const CInheritList&) = delete;
    CInheritList& operator=(const CInheritList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

  private:
    HANDLE handles_[2];
    std::vector<void*> storage_;  // pointer-aligned room for the list
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Every server started here belongs to one job that ends its processes when
// this process ends, however it ends: no server outlives its host.
HANDLE ServerJob() {
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (created) {
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                    sizeof(limits));
        }
        return created;
    }();
    return job;
}

std::wstring Hex(uintptr_t value) {
    wchar_t text[32];
    swprintf(text, 32, L"%llx", static_cast<unsigned long long>(value));
    return text;
}

// "err=N (the system's text for N)".
std::wstring DescribeError(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", n);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return L"err=" + std::to_wstring(code) + (message.empty() ? L"" : L" (" + message + L")");
}

void CloseIfOpen(HANDLE& handle) {
    if (handle) {
        CloseHandle(handle);
        handle = nullptr;
    }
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

CServerProcess::~CServerProcess() {
    Terminate();
    CloseIfOpen(input_);
    if (reader_.joinable()) {
        reader_.join();
    }
    CloseIfOpen(output_);
    CloseIfOpen(process_);
}

bool CServerProcess::Start(const ServerLaunch& launch, std::wstring* error) {
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!CreatePipe(&childInput, &input_, nullptr, 0) ||
        !CreatePipe(&output_, &childOutput, nullptr, 1 << 16)) {
        *error = L"CreatePipe failed, " + DescribeError(GetLastError());
        CloseIfOpen(childInput);
        return false;
    }

    std::wstring commandLine = QuoteArgument(launch.program);
    if (!launch.rawArguments.empty()) {
        for (const std::wstring& argument : launch.rawArguments) {
            commandLine += L" " + QuoteArgument(argument);
        }
    } else if (launch.passInput) {
        commandLine += L" " + Hex(reinterpret_cast<uintptr_t>(childInput));
        if (launch.passOutput) {
            commandLine += L" " + Hex(reinterpret_cast<uintptr_t>(childOutput));
            if (launch.passHostWindow) {
                commandLine += L" " + Hex(launch.hostWindow);
                if (launch.passDumpFolder) {
                    commandLine += L" " + QuoteArgument(launch.dumpFolder);
                }
            }
        }
    }

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    if (!launch.passOutput || !launch.passInput || !launch.rawArguments.empty()) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdOutput = childOutput;
    }
    SetHandleInformation(childInput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(childOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    CInheritList inherit(childInput, childOutput);
    startup.lpAttributeList = inherit.Get();
    PROCESS_INFORMATION info = {};
    BOOL created = FALSE;
    DWORD createError = GetLastError();
    if (startup.lpAttributeList) {
        // Suspended until it belongs to the job, so not one instruction runs outside it.
        created = CreateProcessW(launch.program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &startup.StartupInfo, &info);
        createError = GetLastError();
    }
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!created) {
        *error = DescribeError(createError);
        CloseIfOpen(input_);
        CloseIfOpen(output_);
        return false;
    }
    if (ServerJob()) {
        AssignProcessToJobObject(ServerJob(), info.hProcess);
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    processId_ = info.dwProcessId;
    threadId_ = info.dwThreadId;
    reader_ = std::thread(&CServerProcess::ReaderLoop, this);
    return true;
}

void CServerProcess::ReaderLoop() {
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(output_, buffer, sizeof(buffer), &got, nullptr) || got == 0) {
            break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, got);
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outputEnded_ = true;
    changed_.notify_all();
}

bool CServerProcess::Write(const std::string& bytes) {
    DWORD written = 0;
    return input_ &&
           WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

void CServerProcess::CloseInput() {
    CloseIfOpen(input_);
}

CServerProcess::Read CServerProcess::ReadUntil(const std::string& marker, DWORD timeoutMs,
                                               std::string* bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t found = std::string::npos;
    bool done = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        found = received_.find(marker);
        return found != std::string::npos || outputEnded_;
    });
    if (found != std::string::npos) {
        *bytes = received_.substr(0, found + marker.size());
        received_.erase(0, found + marker.size());
        return Read::Ok;
    }
    *bytes = received_;
    return done ? Read::Closed : Read::Timeout;
}

CServerProcess::Read CServerProcess::ReadLine(DWORD timeoutMs, std::string* line) {
    Read result = ReadUntil("\n", timeoutMs, line);
    if (result == Read::Ok) {
        line->pop_back();
    }
    return result;
}

CServerProcess::Read CServerProcess::ReadToEnd(DWORD timeoutMs, std::string* bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool ended =
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return outputEnded_; });
    *bytes = received_;
    received_.clear();
    return ended ? Read::Closed : Read::Timeout;
}

bool CServerProcess::WaitForExit(DWORD timeoutMs, DWORD* exitCode) {
    if (!process_ || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    GetExitCodeProcess(process_, exitCode);
    return true;
}

void CServerProcess::Terminate() {
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
    }
}
