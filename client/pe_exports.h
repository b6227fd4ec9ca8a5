// Whether a DLL exports an entry point by one of the names given (each
// plug-in format has its own), read from the export table in its file. Only a table read whole,
// every name inside the file, counts as an answer; anything less leaves the question to a server
// that loads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/pe_layout.h"

enum class PeEntry {
    kUnknown,   // the table could not be read with certainty
    kExported,  // an entry point of the format is exported by name
    kMissing,   // none is, or there is no export table at all
};

// names are compared as GetProcAddress compares them: exactly.
PeEntry FindEntryExport(const uint8_t* data, size_t size, const PeLayout& layout,
                        const std::vector<std::string>& names);
