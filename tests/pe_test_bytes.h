// A real DLL's bytes with its header and export table fields found on the
// test's own terms (fixed offsets, not the scanner's reader), so a test can
// damage a copy exactly where it means to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CPeBytes {
  public:
    // A DLL built next to the test program.
    explicit CPeBytes(const wchar_t* builtName);

    std::string bytes;

    uint32_t Get32(size_t at) const;
    void Set32(size_t at, uint32_t value);

    // The export directory's entry among the data directories: RVA, then size.
    size_t ExportEntry() const;
    // The export directory in the file.
    size_t ExportDirectory() const;
    // Where the first export name's RVA is kept.
    size_t FirstNameRvaField() const;
    // The header of the section that holds rva.
    size_t SectionHeaderOf(uint32_t rva) const;
    size_t FileOffset(uint32_t rva) const;
    uint32_t SizeOfHeaders() const;
    // The end of the section whose raw data ends last.
    uint64_t SectionsEnd() const;

  private:
    size_t PeHeader() const { return Get32(0x3C); }
    size_t OptionalHeader() const { return PeHeader() + 24; }
    size_t SectionTable() const;
    size_t SectionCount() const;
};
