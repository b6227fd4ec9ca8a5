// A small PE file made to order: headers, one section holding the import
// and delay-load import tables and their names, and where each table lies,
// so a test can damage a copy exactly where it means to. Never loaded: the
// code is missing, only the readers look at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PeImagePlan {
    bool x86 = false;  // PE32 for i386, else PE32+ for x64
    std::vector<std::string> imports;
    std::vector<std::string> delayed;
    bool delayByAddress = false;  // an old linker's delay table: addresses, not RVAs
};

struct PeImage {
    std::string bytes;
    size_t importEntry = 0;     // the import directory's entry: RVA, then size
    size_t delayEntry = 0;      // the delay-load import directory's entry
    size_t directoryCount = 0;  // NumberOfRvaAndSizes
    size_t importTable = 0;     // the first import descriptor in the file
    size_t delayTable = 0;      // the first delay-load descriptor in the file
    uint32_t sectionRva = 0;    // where the one section is mapped
    uint32_t sectionSize = 0;   // its bytes that are mapped, the last a name's end

    void Set32(size_t at, uint32_t value);
};

PeImage MakePeImage(const PeImagePlan& plan);

// Writes a made image as a file; false when it cannot be written.
bool WritePeImage(const std::wstring& path, const PeImagePlan& plan);
