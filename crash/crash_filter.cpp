#include "crash/crash_filter.h"

#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <exception>

#include "foundation/counted_string.h"
#include "foundation/platform.h"
#include "foundation/unique_resource.h"
#include "crash/minidump_writer.h"
#include "crash/plugin_step.h"
#include "crash/thread_owners.h"

namespace {

constexpr size_t kClassicPathLimit = 259;
constexpr size_t kDumpPathRoom = 32768;  // the longest path the system accepts
// Room the faulting thread keeps for the crash path after a stack overflow.
constexpr ULONG kStackGuarantee = 64 * 1024;
// A name taken by an earlier dump gets -2, -3, ...; past this many, give up.
constexpr int kMaxDumpSequence = 999;

CCountedStringW g_dumpFolder;

// Prepared at start-up, so the crash path allocates nothing.
HANDLE g_crashRequested = nullptr;  // set by the faulting thread
HANDLE g_dumpWritten = nullptr;     // set by the handler thread
void (*g_dumpBeginning)() = nullptr;
DWORD g_handlerThreadId = 0;
wchar_t g_dumpPath[kDumpPathRoom];

// The first thread to fault owns the crash; what it hands over.
volatile LONG g_crashOwner = 0;
DWORD g_crashThreadId = 0;
EXCEPTION_POINTERS* g_crashPointers = nullptr;

// The thread that runs the scans; its end without an orderly shutdown is a crash.
HANDLE g_scanThread = nullptr;
volatile LONG g_orderlyEnd = 0;

// Whose thread crashed and what the plug-in was asked last, for the dump.
wire::CrashNote g_note;

bool IsDriveAbsolute(const wchar_t* p) {
    return ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' &&
           (p[2] == L'\\' || p[2] == L'/');
}

bool IsUnc(const wchar_t* p) {
    return (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/') && p[2] != L'?' &&
           p[2] != L'.';
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Copies text into [*out, end); false when it does not fit.
bool Put(wchar_t** out, const wchar_t* end, const wchar_t* text, size_t length) {
    if (static_cast<size_t>(end - *out) < length) {
        return false;
    }
    wmemcpy(*out, text, length);
    *out += length;
    return true;
}

// A fresh file for this crash's dump: never one an earlier crash wrote.
CUniqueFile CreateDumpFile() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    for (int sequence = 1; sequence <= kMaxDumpSequence; ++sequence) {
        if (!FormatDumpPath(g_dumpPath, kDumpPathRoom, g_dumpFolder.Get(),
                            DumpNameAt(now, sequence))) {
            break;
        }
        CUniqueFile file(CreateFileW(g_dumpPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return CUniqueFile();
}

// threadId is the thread whose context the exception carries; crashedThreadId
// the thread that crashed (they differ only when the scan thread vanished).
void WriteDump(DWORD threadId, EXCEPTION_POINTERS* exception, DWORD crashedThreadId) {
    CUniqueFile file = CreateDumpFile();
    if (!file) {
        return;
    }
    if (g_dumpBeginning) {
        g_dumpBeginning();
    }
    g_note = wire::CrashNote();
    DescribeThreadOwner(crashedThreadId, &g_note);
    CopyPluginStep(&g_note);
    MinidumpRequest request;
    request.exceptionThreadId = threadId;
    request.exception = exception;
    request.userStreamType = wire::kCrashNoteStreamType;
    request.userStream = &g_note;
    request.userStreamBytes = sizeof(g_note);
    WriteMinidump(file.Get(), request);
}

[[noreturn]] void EndProcess() {
    TerminateProcess(GetCurrentProcess(), kCrashExitCode);
    for (;;) {
        Sleep(INFINITE);
    }
}

// The scan thread ended without an orderly shutdown and without an exception
// anyone saw: the dump carries an exception of ours, on this thread.
void WriteScanThreadEndedDump() {
    CONTEXT context = {};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = wire::kCrashCodeScanThreadEnded;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    EXCEPTION_POINTERS pointers = {&record, &context};
    WriteDump(GetCurrentThreadId(), &pointers, GetThreadId(g_scanThread));
}

// Waits for a crash, or for the scan thread to vanish, writes the dump from
// its own healthy stack, and ends the process.
DWORD WINAPI CrashHandlerThread(void* crashRequested) {
    HANDLE events[2] = {static_cast<HANDLE>(crashRequested), g_scanThread};
    DWORD count = g_scanThread ? 2 : 1;
    DWORD woke = WaitForMultipleObjects(count, events, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 + 1) {
        if (g_orderlyEnd) {
            return 0;
        }
        if (InterlockedCompareExchange(&g_crashOwner, static_cast<LONG>(g_handlerThreadId), 0) ==
            0) {
            WriteScanThreadEndedDump();
            SetEvent(g_dumpWritten);
            EndProcess();
        }
        // A crash was handed over at the same moment: that one is the dump.
        WaitForSingleObject(static_cast<HANDLE>(crashRequested), INFINITE);
    }
    WriteDump(g_crashThreadId, g_crashPointers, g_crashThreadId);
    SetEvent(g_dumpWritten);
    EndProcess();
}

// Hands the fault to the handler thread and waits, bounded, for its dump.
[[noreturn]] void HandOver(EXCEPTION_POINTERS* exception) {
    DWORD self = GetCurrentThreadId();
    if (self == g_handlerThreadId) {
        EndProcess();  // the dump writer itself faulted
    }
    LONG owner = InterlockedCompareExchange(&g_crashOwner, static_cast<LONG>(self), 0);
    if (owner == 0) {
        // What the scan thread was doing when the fault came, whatever it
        // does until the dump is written.
        FreezePluginStep();
        FreezeCurrentRequest();
        g_crashThreadId = self;
        g_crashPointers = exception;
        if (g_crashRequested && g_dumpWritten) {
            SetEvent(g_crashRequested);
        } else {
            WriteDump(self, exception, self);  // no handler thread: the old way, on this thread
        }
    } else if (owner == static_cast<LONG>(self)) {
        EndProcess();  // faulted again inside the crash path
    }
    // Later faults on other threads wait for the first one's dump too.
    if (g_dumpWritten) {
        WaitForSingleObject(g_dumpWritten, kDumpWriteLimitMs);
    }
    EndProcess();
}

// abort(), std::terminate, pure virtual calls and invalid CRT parameters
// raise no exception: make one of the caller's state so the dump shows it.
[[noreturn]] void CrashWithoutException(DWORD code) {
    CONTEXT context = {};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = code;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = __builtin_return_address(0);
    EXCEPTION_POINTERS pointers = {&record, &context};
    CrashFilter(&pointers);
    EndProcess();  // no dump writer: still a crash
}

void OnAbortSignal(int) {
    CrashWithoutException(kCrashCodeAbort);
}
void OnTerminate() {
    CrashWithoutException(kCrashCodeTerminate);
}
void OnPureCall() {
    CrashWithoutException(kCrashCodePureCall);
}
void OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {
    CrashWithoutException(kCrashCodeInvalidParameter);
}

void InstallRuntimeHooks() {
    signal(SIGABRT, OnAbortSignal);
    std::set_terminate(OnTerminate);
    _set_purecall_handler(OnPureCall);
    _set_invalid_parameter_handler(OnInvalidParameter);
}

// A dump writer reads the process's memory back. Where that reads wrong
// (32-bit Wine under qemu user emulation) no dump can be written, and a
// thread waiting there from start-up makes that Wine fail: the crash then
// takes the plain road on the faulting thread.
bool OwnMemoryReadsBack() {
    static const uint32_t known = 0x5653AA17;
    uint32_t read = 0;
    SIZE_T got = 0;
    return ReadProcessMemory(GetCurrentProcess(), &known, &read, sizeof(read), &got) &&
           got == sizeof(read) && read == known;
}

// Under Wine a stack overflow in small frames leaves too little stack to
// dispatch the exception to any frame or filter: the system ends the thread
// silently. Vectored handlers still run, so the overflow is taken there. No
// plug-in recovers from an overflow, so it is a crash wherever it happens.
LONG WINAPI TakeStackOverflow(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    return CrashFilter(exception);
}

void PrepareCrashPath() {
    RecordScanThread();
    PrepareMinidumpWriter();
    HANDLE scanThread = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &scanThread,
                        SYNCHRONIZE, FALSE, 0)) {
        g_scanThread = scanThread;  // kept for the life of the process
    }
    // Both events live as long as the process; without the handler thread
    // a fault writes its dump on its own thread.
    CUniqueHandle requested(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    CUniqueHandle written(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (requested && written && OwnMemoryReadsBack()) {
        // A small stack of its own: the dump holds the writing thread's
        // whole stack, and Wine's default of 2 MB costs a tenth of a second
        // to write.
        CUniqueHandle thread(CreateThread(nullptr, 512 * 1024, CrashHandlerThread, requested.Get(),
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, &g_handlerThreadId));
        if (thread) {
            g_dumpWritten = written.Release();
            g_crashRequested = requested.Release();
        }
    }
    ULONG guarantee = kStackGuarantee;
    SetThreadStackGuarantee(&guarantee);
}

}  // namespace

wire::DumpName DumpNameAt(const SYSTEMTIME& t, int sequence) {
    wire::DumpName name;
    for (int i = 0; i < 3; ++i) {
        name.platform[i] = VSM_PLATFORM_NAME[i];
    }
    name.year = t.wYear;
    name.month = t.wMonth;
    name.day = t.wDay;
    name.hour = t.wHour;
    name.minute = t.wMinute;
    name.second = t.wSecond;
    name.sequence = sequence;
    return name;
}

bool FormatDumpPath(wchar_t* out, size_t capacity, const wchar_t* folder,
                    const wire::DumpName& dumpName) {
    wchar_t name[64];
    size_t nameLength = wire::FormatDumpFileName(name, 64, dumpName);
    size_t folderLength = wcslen(folder);
    if (nameLength == 0 || capacity == 0) {
        return false;
    }
    wchar_t* p = out;
    const wchar_t* end = out + capacity - 1;  // room for the terminator
    if (folderLength + 1 + nameLength <= kClassicPathLimit) {
        // The folder as the host gave it, a trailing separator included.
        if (!Put(&p, end, folder, folderLength) || !Put(&p, end, L"\\", 1) ||
            !Put(&p, end, name, nameLength)) {
            return false;
        }
        *p = 0;
        return true;
    }
    // The extended form takes the path literally: no '/' and no doubled separator.
    const wchar_t* prefix = L"";
    const wchar_t* rest = folder;
    if (IsDriveAbsolute(folder)) {
        prefix = L"\\\\?\\";
    } else if (IsUnc(folder)) {
        prefix = L"\\\\?\\UNC\\";
        rest = folder + 2;
    }
    size_t restLength = wcslen(rest);
    while (restLength > 0 && IsSeparator(rest[restLength - 1])) {
        --restLength;
    }
    if (!Put(&p, end, prefix, wcslen(prefix))) {
        return false;
    }
    if (static_cast<size_t>(end - p) < restLength) {
        return false;
    }
    for (size_t i = 0; i < restLength; ++i) {
        *p++ = *prefix && rest[i] == L'/' ? L'\\' : rest[i];
    }
    if (!Put(&p, end, L"\\", 1) || !Put(&p, end, name, nameLength)) {
        return false;
    }
    *p = 0;
    return true;
}

void InstallCrashFilter() {
    PrepareCrashPath();
    InstallRuntimeHooks();
    SetUnhandledExceptionFilter(CrashFilter);
    AddVectoredExceptionHandler(1, TakeStackOverflow);
}

void ParkIfCrashing() {
    if (g_crashOwner == 0 || GetCurrentThreadId() == g_handlerThreadId) {
        return;
    }
    // The process ends once the dump is written; this thread serves nothing more.
    for (;;) {
        Sleep(INFINITE);
    }
}

void MarkOrderlyEnd() {
    ParkIfCrashing();
    InterlockedExchange(&g_orderlyEnd, 1);
}

bool ReinstallCrashFilter() {
    InstallRuntimeHooks();
    LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(CrashFilter);
    return before != nullptr && before != CrashFilter;
}

void SetDumpBeginning(void (*beginning)()) {
    g_dumpBeginning = beginning;
}

void SetDumpFolder(const wchar_t* folder) {
    g_dumpFolder.Release();
    if (folder && folder[0]) {
        g_dumpFolder.Assign(folder, static_cast<int>(wcslen(folder)));
    }
}

const wchar_t* DumpFolder() {
    return g_dumpFolder.IsEmpty() ? nullptr : g_dumpFolder.Get();
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* exception) {
    if (g_dumpFolder.IsEmpty()) {
        EndProcess();
    }
    HandOver(exception);
}
