// Which server a DLL goes to, if any: the machine type in its PE header and
// whether it exports its format's entry point, read from the file before
// anything loads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/pe_exports.h"

enum class PeArch { kX64, kX86, kNone };

struct PeInfo {
    PeArch arch = PeArch::kNone;
    uint16_t machine = 0;
    PeEntry entry = PeEntry::kUnknown;  // read only for a known machine and names asked for
    std::string error;                  // why arch is kNone
    bool unreadable = false;            // the file could not be opened or read
};

// From the whole file's bytes; entry says whether one of entryNames is
// exported (left unknown when none are given).
PeInfo ClassifyPeBytes(const uint8_t* data, size_t size,
                       const std::vector<std::string>& entryNames = {});
// Maps the file and classifies its bytes; a file that cannot be opened or
// read is unreadable, with the system's reason in error.
PeInfo ClassifyPeFile(const std::wstring& path, const std::vector<std::string>& entryNames = {});

const char* ArchName(PeArch arch);
