#pragma once

#include <string>

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::string* bytes);

// Writes bytes to path.tmp, then renames it over path, so readers see either
// the old file or the new one, never half of one. *error names the file
// that failed and the system's reason.
bool WriteFileAtomically(const std::wstring& path, const std::string& bytes, std::string* error);

// Whether WriteFileAtomically could write path now: path is no folder and
// not read-only, and path.tmp can be created (it is created and deleted).
bool CheckWritable(const std::wstring& path, std::string* error);
