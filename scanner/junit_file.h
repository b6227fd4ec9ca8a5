// The --junit file: each checked plug-in a test suite, each step of its
// check (the first use's and the deeper tests') a test case, in the JUnit
// XML that CI systems read as it is. A step that failed, or the one the
// server crashed, hung or stood at a dialog in, fails with the check's words
// and the dump's path; a skipped step is skipped with its reason; warnings go
// into the suite's output.
#pragma once

#include <string>
#include <vector>

#include "scanner/record_types.h"

std::string JunitXml(const std::vector<PluginRecord>& records);

// Writes it atomically; false, said on standard error, when it cannot be.
bool WriteJunit(const std::wstring& path, const std::vector<PluginRecord>& records);
