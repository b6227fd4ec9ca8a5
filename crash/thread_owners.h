// Which plug-in request each thread of the process belongs to. Every thread a
// plug-in starts is its own for the life of the process: the executable's
// TLS callback sees each new thread before it runs and records the request
// being served (or the last one, between requests), so a crash on that
// thread, whenever it comes, is charged to the plug-in that started it.
//
// A server never runs a plug-in beside another's leftover threads (a plug-in
// whose threads outlive its library is warned about and its server retired),
// so the request running when a thread starts is the thread's owner.
#pragma once

#include <windows.h>

#include "protocol/wire.h"

// The scan thread, at start-up: the thread that runs every request.
void RecordScanThread();

// On the scan thread as a request begins, with the request as the host sent it.
void BeginOwnedRequest(const wchar_t* request);
// After the request: threads started from now on belong to it still.
void EndOwnedRequest();

// Threads whose start address lies in that module's image and that still run.
int CountThreadsStartedIn(HMODULE module);

// For the crash path: fills the note's owner fields for that thread. No heap,
// no lock, no loader call.
void DescribeThreadOwner(DWORD threadId, wire::CrashNote* note);
