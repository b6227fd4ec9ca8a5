#pragma once

#include <string>

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::string* bytes);

// Writes bytes to path.tmp, then renames it over path, so readers see either
// the old file or the new one, never half of one.
bool WriteFileAtomically(const std::wstring& path, const std::string& bytes, std::string* error);
