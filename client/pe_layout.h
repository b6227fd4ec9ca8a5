// The parts of a PE file's headers that routing needs before anything loads
// the file: the machine, the export directory and the section table. Pure
// functions over the file's bytes, every read checked against their size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PeSection {
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;  // PointerToRawData
    uint32_t rawSize = 0;    // SizeOfRawData
};

struct PeLayout {
    uint16_t machine = 0;
    // The optional header is PE32 or PE32+ and holds its data directories;
    // without them the export directory below means nothing.
    bool directoriesKnown = false;
    uint32_t exportRva = 0;  // 0: no export directory
    uint32_t exportSize = 0;
    std::vector<PeSection> sections;
};

// False with "Not a PE file: ..." or "truncated: N of M bytes" in *error
// (N the file's size, M the size its headers need).
bool ReadPeLayout(const uint8_t* data, size_t size, PeLayout* layout, std::string* error);

// Where the bytes at rva lie in the file and how many follow them in the
// same section's raw data, as the loader would map them. False when rva is
// in no section's raw data.
bool PeFileRange(const PeLayout& layout, uint32_t rva, uint64_t* offset, uint64_t* available);
