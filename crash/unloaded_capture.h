// Where the modules this process unloaded come from: the loader's trace,
// found at start-up, and our record of each plug-in library freed, noted
// around the FreeLibrary that frees it. The crash path reads both without
// heap, lock or loader call.
#pragma once

#include <windows.h>

#include "crash/own_memory.h"
#include "crash/unloaded_modules.h"

// Once at start-up, off the crash path: finds the loader's trace, where the
// system keeps one (Windows, and Wine since long before 8).
void PrepareUnloadedModules();

// Before FreeLibrary: notes the library's image (base, size, time stamp,
// check sum, path); the note's number, for ConfirmLibraryUnloaded.
LONG NoteLibraryUnloading(HMODULE module);
// After FreeLibrary: a library still loaded (the plug-in holds another
// reference to itself, or pinned itself) was not unloaded; its note goes.
void ConfirmLibraryUnloaded(LONG note, HMODULE module);

// For the crash path, once every other thread is stopped: the modules
// unloaded, newest first, in the arena; how many.
ULONG TakeUnloadedModules(CDumpArena* arena, const UnloadedModule** modules);
