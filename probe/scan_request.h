// One scan request: path[>hexid], the library cache and the file version.
#pragma once

#include <windows.h>

#include <functional>

#include "foundation/counted_string.h"
#include "report/scan_result.h"
#include "report/clap/plugin_file_result.h"
#include "report/vst3/module_result.h"

struct SplitRequestResult {
    CCountedStringW path;
    CCountedStringW member;  // all the text after the first '>'
    int32_t shellId = 0;
};

// Path before the first '>', and the hexadecimal sub-plug-in identifier after
// it (digits up to the first other character; the last eight count).
SplitRequestResult SplitRequest(const wchar_t* request);

// "a.b.c.d" from the product version, else the file version; null when both are 0.
CCountedStringW FormatFileVersion(const VS_FIXEDFILEINFO& info);
bool ReadFileVersion(const wchar_t* path, VS_FIXEDFILEINFO* info);

// What follows a VST 2 plug-in's description while its library is still
// loaded (the first-use check): the library and the shell member asked for.
using AfterDescribed = std::function<void(HMODULE module, int32_t shellId)>;

// Loads (or reuses) the library, probes it and fills result; false with the
// reason in result.error when the library cannot be loaded or probed.
bool ScanPlugin(const wchar_t* request, ScanResult& result,
                const AfterDescribed& afterDescribed = AfterDescribed());

// Whether the request's path names a VST 3 module (a .vst3 file or bundle).
bool IsModuleRequest(const wchar_t* request);

// What follows a VST 3 module's description while it is still loaded and
// entered (the first-use check): the library and what was described.
using AfterModuleDescribed = std::function<void(HMODULE module, const ModuleResult& result)>;

// The same for a VST 3 module: path lists its audio classes, path>cid
// describes one of them.
bool ScanModule(const wchar_t* request, ModuleResult& result,
                const AfterModuleDescribed& afterDescribed = AfterModuleDescribed());

// Whether the request's path names a CLAP file (*.clap).
bool IsClapRequest(const wchar_t* request);

// What follows a CLAP file's description while it is still loaded and
// entered (the first-use check): the library and what was described.
using AfterClapDescribed = std::function<void(HMODULE module, const ClapFileResult& result)>;

// The same for a CLAP file: path lists its plug-ins, path>id describes one.
bool ScanClapFile(const wchar_t* request, ClapFileResult& result,
                  const AfterClapDescribed& afterDescribed = AfterClapDescribed());

// The window made active before each probe (the splash), so a plug-in that
// shows a window has an active window of this process as its owner.
void SetProbeWindow(HWND window);

// At shutdown: frees a library that a shell scan kept loaded.
void FreeCachedLibrary();
