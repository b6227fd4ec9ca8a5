// Which plug-in request each thread of the process belongs to. Every thread a
// plug-in starts is its own for the life of the process: the executable's
// TLS callback sees each new thread before it runs and records the request
// being served (or the last one, between requests), so a crash on that
// thread, whenever it comes, is charged to the plug-in that started it.
//
// A thread that starts in a plug-in library's code belongs to the request
// that last loaded or used that library; any other thread to the request
// running when it starts (or the last one). A server never runs a plug-in
// beside another's leftover threads (a plug-in whose threads outlive its
// library is warned about and its server retired), so that is its owner.
#pragma once

#include <windows.h>

#include "protocol/wire.h"

// The scan thread, at start-up: the thread that runs every request.
void RecordScanThread();
DWORD ScanThreadId();

// On the scan thread as a request begins, with the request as the host sent it.
void BeginOwnedRequest(const wchar_t* request);
// After the request: threads started from now on belong to it still.
void EndOwnedRequest();

// A plug-in library the current request loaded or reused: a thread that
// starts in its code belongs to this request, however late it first runs.
void RecordLibraryImage(HMODULE module);
// Before the library is freed.
void MarkLibraryFreed(HMODULE module);

// Threads that started in that module's image, or in a C runtime's thread
// start while the requests that loaded and used it ran, and still run.
int CountThreadsStartedIn(HMODULE module);

// A thread that first ran only after the library it starts in was freed
// (created just before the free, it had not been scheduled yet): the request
// that loaded that library; false when there was none since the last call.
bool TakeLateLeftover(wchar_t* request, size_t room);

// For the crash path, on the faulting thread as it takes the crash: keeps
// the request being served as it is now, for the note written later. Two
// loads and two stores.
void FreezeCurrentRequest();
// For the crash path: fills the note's owner fields for that thread. No heap,
// no lock, no loader call.
void DescribeThreadOwner(DWORD threadId, wire::CrashNote* note);
