// The --json file: the run's records with their counts, for programs to read.
#pragma once

#include <string>
#include <vector>

#include "scanner/console_output.h"

// Writes it atomically; false, said on standard error, when it cannot be.
// protections: --untrusted's, as "protections" in the run's information;
// null leaves the member out.
bool WriteJson(const std::wstring& path, const std::vector<PluginRecord>& records,
               const Summary& summary, const std::wstring& dumpFolder,
               const std::vector<ProtectionOutcome>* protections = nullptr);
