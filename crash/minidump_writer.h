// A minidump of this process written by one of its own threads, without
// DbgHelp: the system information, every thread with its context and stack,
// the modules with their versions and CodeView records, the modules
// unloaded, the memory around each program counter, the exception and one
// stream of the caller's. What DbgHelp's MiniDumpWriteDump writes for
// MiniDumpNormal | MiniDumpWithUnloadedModules, but with nothing
// to load or look up at crash time: under Wine DbgHelp's writer reads
// Wine's own libraries first and took a third of a second per crash.
#pragma once

#include <windows.h>

// Once at start-up, off the crash path.
void PrepareMinidumpWriter();

struct MinidumpRequest {
    DWORD exceptionThreadId = 0;
    const EXCEPTION_POINTERS* exception = nullptr;
    ULONG userStreamType = 0;
    const void* userStream = nullptr;
    ULONG userStreamBytes = 0;
};

// Writes the dump to a new, empty file. Every thread but the caller's is
// left stopped: the process is to end next.
bool WriteMinidump(HANDLE file, const MinidumpRequest& request);
