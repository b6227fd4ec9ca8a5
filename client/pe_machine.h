// Which server a DLL goes to: the machine type in its PE header, read with
// every read and both signatures checked, before anything loads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class PeArch { kX64, kX86, kNone };

struct PeInfo {
    PeArch arch = PeArch::kNone;
    uint16_t machine = 0;
    std::string error;  // empty when arch is known
};

// From the file's first bytes (at least up to the PE header's machine field).
PeInfo ClassifyPeHeader(const uint8_t* data, size_t size);
PeInfo ClassifyPeFile(const std::wstring& path);

const char* ArchName(PeArch arch);
