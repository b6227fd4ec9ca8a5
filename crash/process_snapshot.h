// What a minidump says of this process, gathered from the crash path: the
// loaded modules (read before any thread is stopped, from the loader's own
// list, without taking its lock: the faulting thread may hold it) and the
// threads (each stopped for good once its context is taken; the process
// ends after the dump); and the modules it unloaded (crash/unloaded_capture).
#pragma once

#include <windows.h>

#include "crash/own_memory.h"
#include "crash/unloaded_modules.h"

struct SnapshotModule {
    ULONG64 base = 0;
    ULONG size = 0;
    ULONG checkSum = 0;
    ULONG timeDateStamp = 0;
    const wchar_t* name = nullptr;  // in the arena
    ULONG nameBytes = 0;            // without the terminator
    VS_FIXEDFILEINFO version = {};
    const BYTE* codeView = nullptr;  // the debug directory's CodeView record, in the arena
    ULONG codeViewBytes = 0;
};

struct SnapshotThread {
    DWORD id = 0;
    ULONG suspendCount = 0;
    ULONG priority = 0;
    ULONG basePriority = 0;
    ULONG64 teb = 0;
    CONTEXT* context = nullptr;  // in the arena; null when it could not be taken
    ULONG64 stackStart = 0;      // from the stack pointer up to the stack's base
    ULONG stackBytes = 0;
};

struct ProcessSnapshot {
    SnapshotModule* modules = nullptr;
    ULONG moduleCount = 0;
    SnapshotThread* threads = nullptr;
    ULONG threadCount = 0;
    const UnloadedModule* unloaded = nullptr;  // newest first
    ULONG unloadedCount = 0;
};

// Once at start-up: finds the system functions the snapshot uses.
void PrepareProcessSnapshot();

// The modules as the loader lists them now.
void TakeModules(CDumpArena* arena, ProcessSnapshot* snapshot);

// Every thread of the process but the calling one stopped, with its context
// and stack; the calling thread as it is now. exceptionThreadId's stack
// reaches down to exceptionContext's stack pointer at least, even where its
// own context cannot be read.
void TakeThreads(CDumpArena* arena, DWORD exceptionThreadId, const CONTEXT* exceptionContext,
                 ProcessSnapshot* snapshot);

// The program counter and stack pointer of a context of this build.
ULONG64 ProgramCounterOf(const CONTEXT& context);
ULONG64 StackPointerOf(const CONTEXT& context);
