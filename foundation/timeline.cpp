/*
 * Writes time marks to a file of this process's own in the folder named by VSM_TIMELINE. The first
 * call to Timeline opens the file through a function-local static and writes a "#program" line
 * holding the executable's path in UTF-8. A null handle from that open leaves marks off for the
 * rest of the process. Each mark formats its whole line first and then writes it under an
 * exclusive lock, so lines from different threads never interleave.
 */
#include "foundation/timeline.h"

#include <windows.h>

#include <cstdio>

namespace {

// Wine appends by seeking to the end and writing, so two threads appending
// at once could write over each other's line: one write at a time.
SRWLOCK g_writing = SRWLOCK_INIT;

// Opened once, on the first mark; never closed (the process's end closes it).
HANDLE OpenTimeline() {
    wchar_t folder[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"VSM_TIMELINE", folder, MAX_PATH);
    // n is the name's length, or the size it needs when it does not fit (then above MAX_PATH); 16
    // characters stay free for the separator, a process id of up to 10 digits, ".tsv" and the
    // terminator.
    if (n == 0 || n >= MAX_PATH - 16) {
        return nullptr;
    }
    wchar_t path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%ls\\%lu.tsv", folder, GetCurrentProcessId());
    // OPEN_ALWAYS with append access adds to a file of the same process id rather than emptying
    // it; the sharing flags let the file be read while it is being written.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // Child processes do not inherit the handle.
    SetHandleInformation(file, HANDLE_FLAG_INHERIT, 0);
    // Zero-filled and given one byte less than its size to convert into, so the path stays
    // terminated; one UTF-16 unit takes at most 3 UTF-8 bytes.
    char program[MAX_PATH * 3] = {};
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    WideCharToMultiByte(CP_UTF8, 0, self, static_cast<int>(length), program, sizeof(program) - 1,
                        nullptr, nullptr);
    char line[MAX_PATH * 3 + 32];
    int size = std::snprintf(line, sizeof(line), "#program\t%s\n", program);
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
    return file;
}

HANDLE Timeline() {
    // A function-local static is initialized once even when threads race here, so a failed open is
    // never retried.
    static HANDLE file = OpenTimeline();
    return file;
}

}  // namespace

bool TimelineEnabled() {
    return Timeline() != nullptr;
}

void MarkTimeline(const char* event, const char* detail) {
    HANDLE file = Timeline();
    if (!file) {
        return;
    }
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    char line[512];
    // "%.300s" cuts a long detail to 300 bytes; seconds are counter over frequency, so 30000000 at
    // 10000000 per second gives 3.000000.
    int size = std::snprintf(line, sizeof(line), "%.6f\t%lu\t%s\t%.300s\n",
                             double(counter.QuadPart) / double(frequency.QuadPart),
                             GetCurrentThreadId(), event, detail);
    DWORD written = 0;
    // Only the write is locked; formatting stays outside it.
    AcquireSRWLockExclusive(&g_writing);
    WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
    ReleaseSRWLockExclusive(&g_writing);
}

void MarkTimeline(const char* event, unsigned long number) {
    // Checked before formatting, so a run without a timeline never pays for the number.
    if (!TimelineEnabled()) {
        return;
    }
    char detail[24];
    std::snprintf(detail, sizeof(detail), "%lu", number);
    MarkTimeline(event, detail);
}
