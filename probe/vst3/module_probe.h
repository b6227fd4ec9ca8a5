// Examines one loaded VST 3 module through its factory: the module's
// audio classes, or one class instantiated for its buses.
#pragma once

#include <windows.h>

#include "foundation/counted_string.h"
#include "probe/library_hooks.h"
#include "report/vst3/module_result.h"

// Whether a request's path names a VST 3 module (a .vst3 file or bundle).
bool IsModulePath(const wchar_t* path);

// The file to load for a module path: the path itself, or in a bundle
// folder the binary for this server's architecture. False with the reason.
bool ModuleBinary(const wchar_t* path, CCountedStringW* binary, CCountedStringW* error);

// InitDll after loading and ExitDll before freeing, when the module has them.
extern const LibraryHooks kModuleHooks;

// cid empty: lists the module's audio classes; else describes that class
// (32 hexadecimal digits). False with the reason in result.error.
bool ProbeModule(HMODULE module, const wchar_t* cid, ModuleResult& result);
