#include "crash/crash_filter.h"

#include <dbghelp.h>

#include <cstdio>
#include <cwchar>

#include "foundation/counted_string.h"
#include "foundation/platform.h"

namespace {

CRITICAL_SECTION g_crashLock;
CCountedStringW g_dumpFolder;
CCountedStringW g_dumpBaseName;
// Prepared at start-up so the filter needs no heap: room for the longest
// path the system accepts.
wchar_t g_dumpPath[32768];

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

constexpr int kClassicPathLimit = 259;

bool IsDriveAbsolute(const wchar_t* p) {
    return ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' &&
           (p[2] == L'\\' || p[2] == L'/');
}

bool IsUnc(const wchar_t* p) {
    return (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/') && p[2] != L'?' &&
           p[2] != L'.';
}

}  // namespace

bool FormatDumpPath(wchar_t* out, size_t capacity, const wchar_t* folder, const wchar_t* baseName,
                    const SYSTEMTIME& t) {
    wchar_t name[64];
    _snwprintf(name, 64, L"%s-%.4i-%.2i-%.2i-%.2i-%.2i-%.2i.mdmp", baseName, t.wYear, t.wMonth,
               t.wDay, t.wHour, t.wMinute, t.wSecond);
    name[63] = 0;
    size_t folderLength = wcslen(folder);
    size_t nameLength = wcslen(name);
    if (folderLength + 1 + nameLength <= kClassicPathLimit) {
        _snwprintf(out, capacity, L"%s\\%s", folder, name);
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
    size_t prefixLength = wcslen(prefix);
    size_t restLength = wcslen(rest);
    while (restLength > 0 && (rest[restLength - 1] == L'\\' || rest[restLength - 1] == L'/')) {
        --restLength;
    }
    size_t total = prefixLength + restLength + 1 + nameLength;
    if (total + 1 > capacity) {
        return false;
    }
    wchar_t* p = out;
    wmemcpy(p, prefix, prefixLength);
    p += prefixLength;
    for (size_t i = 0; i < restLength; ++i) {
        *p++ = *prefix && rest[i] == L'/' ? L'\\' : rest[i];
    }
    *p++ = L'\\';
    wmemcpy(p, name, nameLength + 1);
    return true;
}

void InstallCrashFilter() {
    InitializeCriticalSection(&g_crashLock);
    g_dumpBaseName.Release();
    g_dumpBaseName.Assign(L"ScanServer-" VSM_PLATFORM_WORD, 14);
    SetUnhandledExceptionFilter(CrashFilter);
}

void ReinstallCrashFilter() {
    SetUnhandledExceptionFilter(CrashFilter);
}

void SetDumpFolder(const wchar_t* folder) {
    g_dumpFolder.Release();
    if (folder && folder[0]) {
        g_dumpFolder.Assign(folder, static_cast<int>(wcslen(folder)));
    }
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* exception) {
    if (!g_dumpFolder.IsEmpty()) {
        EnterCriticalSection(&g_crashLock);
        HMODULE dbghelp = LoadLibraryW(L"DbgHelp.dll");
        auto writeDump = dbghelp ? reinterpret_cast<MiniDumpWriteDumpFn>(
                                       GetProcAddress(dbghelp, "MiniDumpWriteDump"))
                                 : nullptr;
        if (!writeDump) {
            // Without a dump writer the system's own handling ends the process.
            LeaveCriticalSection(&g_crashLock);
            return EXCEPTION_CONTINUE_SEARCH;
        }
        SYSTEMTIME now;
        GetLocalTime(&now);
        if (FormatDumpPath(g_dumpPath, sizeof(g_dumpPath) / sizeof(g_dumpPath[0]),
                           g_dumpFolder.Get(), g_dumpBaseName.Get(), now)) {
            HANDLE file = CreateFileW(g_dumpPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                MINIDUMP_EXCEPTION_INFORMATION info;
                info.ThreadId = GetCurrentThreadId();
                info.ExceptionPointers = exception;
                info.ClientPointers = FALSE;
                writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info,
                          nullptr, nullptr);
                CloseHandle(file);
            }
        }
        LeaveCriticalSection(&g_crashLock);
    }
    TerminateProcess(GetCurrentProcess(), kCrashExitCode);
    return EXCEPTION_CONTINUE_SEARCH;
}
