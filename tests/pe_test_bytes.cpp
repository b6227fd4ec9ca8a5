/*
 * Reads a built DLL into bytes and locates PE fields by fixed offsets, each locator building on
 * the one before: the PE header offset at 0x3C, the optional header 24 bytes after it, the section
 * table after the optional header's stated size, and the export entry by the optional header's
 * magic. RVAs become file offsets through the section headers. A read out of range or an RVA in no
 * section is reported as a test failure and yields 0, so later lookups keep going on zero rather
 * than stopping.
 */
#include "pe_test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "scanner/file_io.h"
#include "test_support.h"

namespace {

constexpr size_t kSectionHeaderSize = 40;

}  // namespace

CPeBytes::CPeBytes(const wchar_t* builtName) {
    EXPECT_TRUE(ReadWholeFile(BuiltFile(builtName), &bytes)) << Utf8(builtName);
}

// Bytes are copied in the host's order; past the end, nothing is read and 0 is returned.
uint32_t CPeBytes::Get32(size_t at) const {
    uint32_t value = 0;
    if (at + 4 <= bytes.size()) {
        memcpy(&value, bytes.data() + at, 4);
    } else {
        ADD_FAILURE() << "read past the end at " << at;
    }
    return value;
}

void CPeBytes::Set32(size_t at, uint32_t value) {
    // On failure ASSERT_LE returns from Set32 only, leaving the bytes unchanged.
    ASSERT_LE(at + 4, bytes.size());
    memcpy(&bytes[at], &value, 4);
}

size_t CPeBytes::SectionCount() const {
    // The word at PE+4 holds Machine, then NumberOfSections in its upper 16 bits.
    return Get32(PeHeader() + 4) >> 16;
}

size_t CPeBytes::SectionTable() const {
    // The low 16 bits at PE+20 are SizeOfOptionalHeader.
    return OptionalHeader() + (Get32(PeHeader() + 20) & 0xFFFF);
}

size_t CPeBytes::ExportEntry() const {
    // Magic 0x20B (PE32+) puts the export entry 112 bytes in; PE32's is at 96.
    bool pe32Plus = (Get32(OptionalHeader()) & 0xFFFF) == 0x20B;
    return OptionalHeader() + (pe32Plus ? 112 : 96);
}

size_t CPeBytes::ExportDirectory() const {
    return FileOffset(Get32(ExportEntry()));
}

size_t CPeBytes::FirstNameRvaField() const {
    // Offset 32 holds AddressOfNames; the array it points at starts with the first name's RVA.
    return FileOffset(Get32(ExportDirectory() + 32));
}

size_t CPeBytes::SectionHeaderOf(uint32_t rva) const {
    for (size_t i = 0; i < SectionCount(); ++i) {
        size_t header = SectionTable() + i * kSectionHeaderSize;
        uint32_t start = Get32(header + 12);
        // +12 is VirtualAddress, +8 VirtualSize; subtracting first avoids overflow. With start
        // 0x1000 and size 0x200, RVA 0x11FF is inside and 0x1200 is not.
        if (rva >= start && rva - start < Get32(header + 8)) {
            return header;
        }
    }
    ADD_FAILURE() << "no section holds RVA " << rva;
    return 0;
}

size_t CPeBytes::FileOffset(uint32_t rva) const {
    size_t header = SectionHeaderOf(rva);
    // PointerToRawData plus the offset into the section: raw 0x400, RVA 0x1010 in a section at
    // 0x1000 gives 0x410.
    return Get32(header + 20) + (rva - Get32(header + 12));
}

uint32_t CPeBytes::SizeOfHeaders() const {
    return Get32(OptionalHeader() + 60);
}

uint64_t CPeBytes::SectionsEnd() const {
    uint64_t end = 0;
    for (size_t i = 0; i < SectionCount(); ++i) {
        size_t header = SectionTable() + i * kSectionHeaderSize;
        // PointerToRawData plus SizeOfRawData, summed in 64 bits so it cannot wrap.
        end = std::max<uint64_t>(end, uint64_t(Get32(header + 20)) + Get32(header + 16));
    }
    return end;
}
