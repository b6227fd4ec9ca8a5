// The folder a run's crash dumps go to.
#pragma once

#include <string>

// A folder of its own for this run's crash dumps.
std::wstring NewDumpFolder();

// The run's crash dump folder, made with its parents; false, said on
// standard error, when it cannot be: the scan goes on, and crashes are
// reported without dumps.
bool MakeDumpFolder(const std::wstring& folder);
