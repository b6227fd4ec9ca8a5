// The parts of a PE file's headers that routing needs before anything loads
// the file: the machine, the export and import directories and the section
// table. Pure functions over the file's bytes, every read checked against
// their size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Little-endian fields of a PE file, read byte by byte (no alignment needed).
inline uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t ReadLe32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

struct PeSection {
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;  // PointerToRawData
    uint32_t rawSize = 0;    // SizeOfRawData
};

struct PeDirectory {
    uint32_t rva = 0;  // 0: the file has none
    uint32_t size = 0;
};

struct PeLayout {
    uint16_t machine = 0;
    uint64_t imageBase = 0;  // old delay-load tables hold addresses, not RVAs
    // The optional header is PE32 or PE32+ and holds its data directories;
    // without them the export directory below means nothing.
    bool directoriesKnown = false;
    uint32_t exportRva = 0;  // 0: no export directory
    uint32_t exportSize = 0;
    PeDirectory imports;
    PeDirectory delayImports;
    std::vector<PeSection> sections;
};

// False with "Not a PE file: ...", "truncated: N of M bytes" (N the file's
// size, M the size its headers need) or, when the headers themselves point
// where no linker would (a section table whose sections are not laid end to
// end, a PE header or headers far past any real one's), "damaged: ..." in
// *error.
bool ReadPeLayout(const uint8_t* data, size_t size, PeLayout* layout, std::string* error);

// Where the bytes at rva lie in the file and how many follow them in the
// same section's raw data, as the loader would map them. False when rva is
// in no section's raw data.
bool PeFileRange(const PeLayout& layout, uint32_t rva, uint64_t* offset, uint64_t* available);

// PeFileRange for length bytes that must all be there, inside size too.
bool PeFileBytes(const PeLayout& layout, size_t size, uint32_t rva, uint64_t length,
                 uint64_t* offset);

// The zero-terminated text at rva; false when it runs out of its section's
// raw data or of the bytes given.
bool PeFileText(const uint8_t* data, size_t size, const PeLayout& layout, uint32_t rva,
                std::string* text);
