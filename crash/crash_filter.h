// Every fault in the process ends here, on whichever thread it happens: a
// minidump of the faulting thread in the dump folder (when there is one),
// then exit code 9.
//
// Everything the crash path needs is prepared at start-up: the dump writer's
// system facts taken, and a handler thread waiting. The faulting thread
// only hands over its exception and waits, so a fault on a thread without
// stack left (a stack overflow) or with a damaged heap still gets its dump.
#pragma once

#include <windows.h>

#include <cstddef>

#include "protocol/wire.h"

constexpr UINT kCrashExitCode = wire::kCrashExitCode;
using wire::kCrashCodeAbort;
using wire::kCrashCodeInvalidParameter;
using wire::kCrashCodePureCall;
using wire::kCrashCodeScanThreadEnded;
using wire::kCrashCodeTerminate;

// How long a faulting thread waits for its dump before the process ends anyway.
constexpr DWORD kDumpWriteLimitMs = 90000;

// First thing the process does: the filter is in force before anything else.
void InstallCrashFilter();

// Makes the filter top-level again after foreign code may have replaced it,
// and takes back the runtime's abort, terminate, pure-call and
// invalid-parameter hooks. True when another filter was in force.
bool ReinstallCrashFilter();

// Once a crash is under way, on whatever thread, the server serves nothing
// more: a thread that would write to the host or end the process waits here
// instead for the dump to be written and the process to end with exit code 9.
void ParkIfCrashing();

// Before the process ends in order: the scan thread's end is then no crash.
void MarkOrderlyEnd();

// Called on the handler thread as a dump begins: lets a test server hold its
// dump back, to be watched while it writes one.
void SetDumpBeginning(void (*beginning)());

// Argument 4 of the command line; empty means no dump is ever written.
void SetDumpFolder(const wchar_t* folder);
// The folder set above, where the server's other files go too (an editor's
// picture); null when none was given.
const wchar_t* DumpFolder();

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* exception);

// This build's dump name for a local time.
wire::DumpName DumpNameAt(const SYSTEMTIME& time, int sequence);

// The dump's full path for a folder and a file name. A path too long for the
// classic limit of 259 characters gets the \\?\ prefix (absolute folders
// only) so the dump is still written. False when it does not fit the buffer.
// Needs no heap: the crash handler calls it.
bool FormatDumpPath(wchar_t* out, size_t capacity, const wchar_t* folder,
                    const wire::DumpName& name);
