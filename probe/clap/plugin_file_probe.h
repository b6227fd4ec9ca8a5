// Examines one loaded CLAP file through its entry: the file's plug-ins, or
// one plug-in created and initialized for its ports.
#pragma once

#include <windows.h>

#include "foundation/counted_string.h"
#include "probe/clap/clap.h"
#include "probe/library_hooks.h"
#include "report/clap/plugin_file_result.h"

// Whether a request's path names a CLAP file (*.clap).
bool IsClapPath(const wchar_t* path);

// The entry's init after loading (with the file's path) and its deinit
// before freeing; init refuses a pre-release entry (major version 0).
extern const LibraryHooks kClapHooks;

// id empty: lists the file's plug-ins; else describes that plug-in. False
// with the reason in result.error.
bool ProbeClapFile(HMODULE module, const wchar_t* id, ClapFileResult& result);

// The plug-in factory of a file that was entered, when it is one we may
// call; else null with the reason.
const clap::PluginFactory* FindClapFactory(HMODULE module, CCountedStringW* error);

// What a plug-in must offer before its init: init and destroy, with a
// readable descriptor.
bool ClapPluginUsableBeforeInit(const clap::Plugin* plugin);
// Whether the functions a host calls first after init are code; else false
// with the reason, naming the function.
bool ClapPluginUsableAfterInit(const clap::Plugin* plugin, CCountedStringW* error);
