// Whether a DLL exports a VST 2 entry point, read from the export table in
// its file. Only a table read whole, every name inside the file, counts as
// an answer; anything less leaves the question to a server that loads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/pe_layout.h"

enum class PeEntry {
    kUnknown,   // the table could not be read with certainty
    kExported,  // VSTPluginMain or main is exported by name
    kMissing,   // neither is, or there is no export table at all
};

PeEntry FindVstEntryExport(const uint8_t* data, size_t size, const PeLayout& layout);
