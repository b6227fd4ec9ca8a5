/*
 * Builds a small PE DLL in memory: a 0x200-byte header block, then one .idata section at RVA
 * 0x1000 holding import descriptors, delay-load descriptors, a shared empty thunk list and the
 * names. SectionBytes lays out the section and reports where the delay descriptors start;
 * MakePeImage then writes the DOS, COFF and optional headers and the data directories that point
 * into it, and records in PeImage where each table and entry lies so a test can change exactly
 * those bytes. WritePeImage writes such an image to a file.
 */
#include "pe_test_image.h"

#include <gtest/gtest.h>

#include "scanner/file_io.h"

namespace {

constexpr size_t kPeOffset = 0x40;
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionRva = 0x1000;
constexpr uint64_t kImageBasePe32Plus = 0x180000000;
constexpr uint64_t kImageBasePe32 = 0x10000000;
constexpr size_t kImportDescriptorSize = 20;
constexpr size_t kDelayDescriptorSize = 32;

// Writes the low size bytes of value least significant first, whatever the host's order; the
// caller must make sure they fit, as operator[] does not check.
void Put(std::string* bytes, size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// Rounds up to a multiple: 45 with 0x200 gives 0x200, and 0x200 stays 0x200.
uint32_t Aligned(size_t size, uint32_t alignment) {
    return static_cast<uint32_t>((size + alignment - 1) / alignment * alignment);
}

// The section: import descriptors, delay-load descriptors, one empty thunk
// list every import descriptor points at, then the names.
std::string SectionBytes(const PeImagePlan& plan, uint64_t imageBase, size_t* delayAt) {
    // One extra zeroed descriptor ends the table, and an empty list has no table at all: two
    // imports take 3 * 20 = 60 bytes.
    size_t imports = plan.imports.empty() ? 0 : (plan.imports.size() + 1) * kImportDescriptorSize;
    *delayAt = imports;
    size_t delayed = plan.delayed.empty() ? 0 : (plan.delayed.size() + 1) * kDelayDescriptorSize;
    const size_t thunks = imports + delayed;
    // The 8 zero bytes after the descriptors are the empty thunk list, a null entry in either
    // width; names are appended after it.
    std::string section(thunks + 8, '\0');
    auto addName = [&](const std::string& name) {
        // The RVA is taken before the append, so it points at the name's first byte.
        uint32_t rva = kSectionRva + static_cast<uint32_t>(section.size());
        section += name + '\0';
        return rva;
    };
    for (size_t i = 0; i < plan.imports.size(); ++i) {
        size_t at = i * kImportDescriptorSize;
        // Every import descriptor points both thunk fields at the same empty list.
        Put(&section, at, kSectionRva + thunks, 4);  // OriginalFirstThunk
        Put(&section, at + 12, addName(plan.imports[i]), 4);
        Put(&section, at + 16, kSectionRva + thunks, 4);  // FirstThunk
    }
    for (size_t i = 0; i < plan.delayed.size(); ++i) {
        size_t at = *delayAt + i * kDelayDescriptorSize;
        uint64_t name = addName(plan.delayed[i]);
        // Attribute 1 marks RVAs; 0 with the name's address (RVA plus image base, cut to 4 bytes)
        // is the older form.
        Put(&section, at, plan.delayByAddress ? 0 : 1, 4);
        Put(&section, at + 4, plan.delayByAddress ? name + imageBase : name, 4);
    }
    return section;
}

}  // namespace

void PeImage::Set32(size_t at, uint32_t value) {
    ASSERT_LE(at + 4, bytes.size());
    Put(&bytes, at, value, 4);
}

PeImage MakePeImage(const PeImagePlan& plan) {
    // The optional header is 224 bytes for PE32 and 240 for PE32+, both with 16 data directories.
    const bool plus = !plan.x86;
    const uint64_t imageBase = plus ? kImageBasePe32Plus : kImageBasePe32;
    const size_t optionalSize = plus ? 240 : 224;
    const size_t optional = kPeOffset + 24;
    const size_t sectionHeader = optional + optionalSize;
    size_t delayAt = 0;
    std::string section = SectionBytes(plan, imageBase, &delayAt);
    const uint32_t rawSize = Aligned(section.size(), kFileAlignment);

    PeImage image;
    // Headers fill the first 0x200 bytes; the section's raw data follows, padded to the file
    // alignment.
    image.bytes.assign(kFileAlignment + rawSize, '\0');
    std::string* b = &image.bytes;
    b->replace(0, 2, "MZ");
    Put(b, 0x3C, kPeOffset, 4);
    b->replace(kPeOffset, 4, std::string("PE\0\0", 4));
    Put(b, kPeOffset + 4, plus ? 0x8664 : 0x014C, 2);
    Put(b, kPeOffset + 6, 1, 2);  // one section
    Put(b, kPeOffset + 20, optionalSize, 2);
    Put(b, kPeOffset + 22, 0x2022, 2);  // an executable image, a DLL
    Put(b, optional, plus ? 0x20B : 0x10B, 2);
    // PE32 keeps BaseOfData at offset 24, so its 4-byte ImageBase sits at 28, while PE32+ has an
    // 8-byte one at 24.
    Put(b, plus ? optional + 24 : optional + 28, imageBase, plus ? 8 : 4);
    Put(b, optional + 32, 0x1000, 4);  // SectionAlignment
    Put(b, optional + 36, kFileAlignment, 4);
    // The section rounded to the 0x1000 section alignment: 100 bytes of section give 0x1000 +
    // 0x1000 = 0x2000.
    Put(b, optional + 56, kSectionRva + Aligned(section.size(), 0x1000), 4);  // SizeOfImage
    Put(b, optional + 60, kFileAlignment, 4);                                 // SizeOfHeaders
    Put(b, optional + 68, 2, 2);                                              // a GUI program
    // NumberOfRvaAndSizes; the 8-byte directory entries follow it, the import table at index 1 and
    // the delay-load table at index 13.
    const size_t count = plus ? optional + 108 : optional + 92;
    Put(b, count, 16, 4);
    image.directoryCount = count;
    image.importEntry = count + 4 + 1 * 8;
    image.delayEntry = count + 4 + 13 * 8;
    if (!plan.imports.empty()) {
        Put(b, image.importEntry, kSectionRva, 4);
        // The import directory's size is delayAt, the bytes of the import descriptors including
        // their terminator.
        Put(b, image.importEntry + 4, delayAt, 4);
    }
    if (!plan.delayed.empty()) {
        Put(b, image.delayEntry, kSectionRva + delayAt, 4);
        Put(b, image.delayEntry + 4, (plan.delayed.size() + 1) * kDelayDescriptorSize, 4);
    }
    b->replace(sectionHeader, 8, std::string(".idata\0\0", 8));
    // VirtualSize is the unpadded size; SizeOfRawData below is the aligned one.
    Put(b, sectionHeader + 8, section.size(), 4);
    Put(b, sectionHeader + 12, kSectionRva, 4);
    Put(b, sectionHeader + 16, rawSize, 4);
    Put(b, sectionHeader + 20, kFileAlignment, 4);
    Put(b, sectionHeader + 36, 0xC0000040, 4);  // initialised data, read and write
    b->replace(kFileAlignment, section.size(), section);
    image.importTable = kFileAlignment;
    image.delayTable = kFileAlignment + delayAt;
    image.sectionRva = kSectionRva;
    image.sectionSize = static_cast<uint32_t>(section.size());
    return image;
}

bool WritePeImage(const std::wstring& path, const PeImagePlan& plan) {
    std::string error;
    return WriteFileAtomically(path, MakePeImage(plan).bytes, &error);
}
