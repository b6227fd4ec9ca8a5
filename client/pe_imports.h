// The DLLs a PE file imports, read from its import and delay-load import
// tables in the file, every read checked against the bytes given. Nothing
// is loaded: a DLL that cannot load can still be asked what it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/pe_layout.h"

struct PeImports {
    // The names as the tables write them (bytes in the system code page),
    // in the order the loader meets them.
    std::vector<std::string> dlls;
    std::vector<std::string> delayed;  // loaded on a first call, not at load time
};

// False when a table cannot be read whole (a descriptor or a name outside
// the file or its section); what was read before that is kept.
bool ReadPeImports(const uint8_t* data, size_t size, const PeLayout& layout, PeImports* imports);
