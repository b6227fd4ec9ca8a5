// Why a server could not load a DLL, in words a plug-in user can act on:
// from the system's error code in the server's line and, when a DLL it
// needs was not found, from the import tables of the files themselves.
#pragma once

#include <string>
#include <vector>

#include "client/dependency_check.h"
#include "client/server_report.h"
#include "scanner/plugin_record.h"

// The code in the server's "Failed to load library, err=N"; false for any
// other line.
bool LoadErrorCode(const std::string& serverError, unsigned long* code);

// "Cannot load: ..." for a code, the missing DLLs aside. platform is the
// server's ("x64"), which a DLL of the wrong format was not valid for.
std::string LoadErrorText(unsigned long code, const std::string& platform);

// "Cannot load: A.dll and B.dll are missing (needed by Foo.dll); C.dll is
// missing (needed by Foo.dll through D.dll)", then what the user can do
// about those we know ("It is part of the Microsoft Visual C++ ...
// Redistributable (x64); installing it may fix this"); "" when none is
// missing. arch is the plug-in's.
std::string MissingDllsText(const std::vector<MissingDll>& missing, PeArch arch);

// A record whose server could not load its DLL gets the words in "error",
// the server's own line in "serverError" and, where some were found
// missing, their names in "missingDlls". Other records stay as they are.
void ExplainLoadFailure(PluginRecord* record, const RequestOutput& output);
