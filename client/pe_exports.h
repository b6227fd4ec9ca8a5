// Whether a DLL exports its format's entry point (VST 2: VSTPluginMain or
// main; VST 3: GetPluginFactory; CLAP: the clap_entry data), read from the
// export table in its file. Only a table read whole,
// every name inside the file, counts as an answer; anything less leaves the question to a server
// that loads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/pe_layout.h"

enum class PeEntry {
    kUnknown,   // the table could not be read with certainty
    kExported,  // an entry point of the format is exported by name
    kMissing,   // none is, or there is no export table at all
};

enum class PluginFormat { kVst2, kVst3, kClap };

PeEntry FindVstEntryExport(const uint8_t* data, size_t size, const PeLayout& layout,
                           PluginFormat format = PluginFormat::kVst2);

// The entry point's names for the words of a record: "VSTPluginMain or main".
const char* EntryNames(PluginFormat format);
