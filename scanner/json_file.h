// The --json file: the run's records with their counts, for programs to read.
#pragma once

#include <string>
#include <vector>

#include "scanner/console_output.h"

// Writes it atomically; false, said on standard error, when it cannot be.
bool WriteJson(const std::wstring& path, const std::vector<PluginRecord>& records,
               const Summary& summary, const std::wstring& dumpFolder);
