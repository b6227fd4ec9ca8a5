#include "client/pe_layout.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kPeOffsetField = 0x3C;
constexpr size_t kSignatureSize = 4;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
// Offsets inside the optional header.
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr size_t kSizeOfHeadersField = 60;
constexpr size_t kDirectoryCountPe32 = 92;
constexpr size_t kDirectoryCountPe32Plus = 108;
// ImageBase: 8 bytes here in PE32+; in PE32, 4 bytes at the next 4.
constexpr size_t kImageBaseField = 24;
constexpr uint32_t kExportIndex = 0;
constexpr uint32_t kImportIndex = 1;
constexpr uint32_t kDelayImportIndex = 13;
// The loader rounds PointerToRawData down to this; a section that is not
// aligned to it is mapped from other bytes than its header names.
constexpr uint32_t kRawAlignment = 512;

// No linker puts the PE header or the end of the headers this far in; a
// section starts at most this far after the one before it. Past these the
// headers are damaged, not cut short.
constexpr uint64_t kFarthestPeHeader = 0x10000;
constexpr uint64_t kLargestHeaders = 0x100000;
constexpr uint64_t kWidestSectionGap = 0x10000;

bool Truncated(size_t size, uint64_t needed, std::string* error) {
    *error = "truncated: " + std::to_string(size) + " of " + std::to_string(needed) + " bytes";
    return false;
}

bool Damaged(const std::string& how, std::string* error) {
    *error = "damaged: " + how;
    return false;
}

// A file cut short still has its sections end to end after the headers, as
// the linker laid them out: one that lies elsewhere (overlapping another,
// far after it, or counting bytes past 4 GiB) is a damaged section table.
// The first such section's index, or -1.
int MisplacedSection(const std::vector<PeSection>& sections, uint64_t headersEnd) {
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(sections.size()); ++i) {
        if (sections[i].rawSize != 0) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return sections[a].rawOffset < sections[b].rawOffset; });
    uint64_t end = headersEnd;
    for (int i : order) {
        const PeSection& s = sections[i];
        const uint64_t last = uint64_t(s.rawOffset) + s.rawSize;
        if (s.rawOffset < end || s.rawOffset > end + kWidestSectionGap || last > 0xFFFFFFFFull) {
            return i;
        }
        end = last;
    }
    return -1;
}

std::string SectionName(const uint8_t* header) {
    std::string name(reinterpret_cast<const char*>(header), 8);
    name.resize(strnlen(name.c_str(), 8));
    for (char& c : name) {
        c = c >= 0x20 && c < 0x7F ? c : '?';
    }
    return name.empty() ? std::string("(unnamed)") : name;
}

// The data directories, when the optional header is one we know and long
// enough to hold what it says it holds.
void ReadDirectories(const uint8_t* optional, uint16_t optionalSize, PeLayout* layout) {
    if (optionalSize < 2) {
        return;
    }
    uint16_t magic = ReadLe16(optional);
    size_t countField = magic == kMagicPe32Plus ? kDirectoryCountPe32Plus
                        : magic == kMagicPe32   ? kDirectoryCountPe32
                                                : 0;
    if (countField == 0 || optionalSize < countField + 4) {
        return;
    }
    layout->imageBase = magic == kMagicPe32Plus
                            ? ReadLe32(optional + kImageBaseField) |
                                  uint64_t(ReadLe32(optional + kImageBaseField + 4)) << 32
                            : ReadLe32(optional + kImageBaseField + 4);
    uint32_t count = ReadLe32(optional + countField);
    size_t first = countField + 4;
    // The loader reads only the entries the header counts and holds.
    auto entry = [&](uint32_t index, PeDirectory* directory) {
        size_t at = first + size_t(index) * 8;
        if (index < count && optionalSize >= at + 8) {
            directory->rva = ReadLe32(optional + at);
            directory->size = ReadLe32(optional + at + 4);
        }
    };
    if (count == 0) {
        layout->directoriesKnown = true;  // no directories, so no exports
    } else if (optionalSize >= first + 8) {
        layout->directoriesKnown = true;
        PeDirectory exports;
        entry(kExportIndex, &exports);
        layout->exportRva = exports.rva;
        layout->exportSize = exports.size;
        entry(kImportIndex, &layout->imports);
        entry(kDelayImportIndex, &layout->delayImports);
    }
}

}  // namespace

bool ReadPeLayout(const uint8_t* data, size_t size, PeLayout* layout, std::string* error) {
    *layout = PeLayout();
    if (size < 2 || data[0] != 'M' || data[1] != 'Z') {
        *error = "Not a PE file: no MZ signature";
        return false;
    }
    if (size < kDosHeaderSize) {
        return Truncated(size, kDosHeaderSize, error);
    }
    uint64_t pe = ReadLe32(data + kPeOffsetField);
    if (pe + kSignatureSize <= size && memcmp(data + pe, "PE\0\0", kSignatureSize) != 0) {
        *error = "Not a PE file: no PE signature";
        return false;
    }
    uint64_t optional = pe + kSignatureSize + kFileHeaderSize;
    if (optional > size && pe >= kFarthestPeHeader) {
        return Damaged("its DOS header points beyond the end of the file (to byte " +
                           std::to_string(pe) + " of " + std::to_string(size) + ")",
                       error);
    }
    if (optional > size) {
        return Truncated(size, optional, error);
    }
    const uint8_t* fileHeader = data + pe + kSignatureSize;
    layout->machine = ReadLe16(fileHeader);
    uint16_t sectionCount = ReadLe16(fileHeader + 2);
    uint16_t optionalSize = ReadLe16(fileHeader + 16);

    // The headers first: every later read lies inside them.
    uint64_t table = optional + optionalSize;
    uint64_t needed = table + uint64_t(sectionCount) * kSectionHeaderSize;
    if (optionalSize >= kSizeOfHeadersField + 4 && optional + kSizeOfHeadersField + 4 <= size) {
        needed = std::max<uint64_t>(needed, ReadLe32(data + optional + kSizeOfHeadersField));
    }
    if (needed > size && needed > kLargestHeaders) {
        return Damaged("its headers say they take " + std::to_string(needed) + " bytes, of a " +
                           std::to_string(size) + "-byte file",
                       error);
    }
    if (needed > size) {
        return Truncated(size, needed, error);
    }
    const uint64_t headersEnd = needed;
    ReadDirectories(data + optional, optionalSize, layout);
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint8_t* header = data + table + i * kSectionHeaderSize;
        PeSection section;
        section.virtualSize = ReadLe32(header + 8);
        section.virtualAddress = ReadLe32(header + 12);
        section.rawSize = ReadLe32(header + 16);
        section.rawOffset = ReadLe32(header + 20);
        if (section.rawSize != 0) {
            needed = std::max(needed, uint64_t(section.rawOffset) + section.rawSize);
        }
        layout->sections.push_back(section);
    }
    if (needed <= size) {
        return true;
    }
    const int misplaced = MisplacedSection(layout->sections, headersEnd);
    if (misplaced >= 0) {
        const PeSection& s = layout->sections[misplaced];
        return Damaged("its section table points beyond the end of the file (section " +
                           SectionName(data + table + misplaced * kSectionHeaderSize) +
                           " at bytes " + std::to_string(s.rawOffset) + " to " +
                           std::to_string(uint64_t(s.rawOffset) + s.rawSize) + " of " +
                           std::to_string(size) + ")",
                       error);
    }
    return Truncated(size, needed, error);
}

bool PeFileRange(const PeLayout& layout, uint32_t rva, uint64_t* offset, uint64_t* available) {
    for (const PeSection& s : layout.sections) {
        // Only bytes that are both in the file and in the mapped section are
        // the same on disk and in memory.
        uint32_t mapped = s.virtualSize == 0 ? s.rawSize : std::min(s.virtualSize, s.rawSize);
        if (rva < s.virtualAddress || rva - s.virtualAddress >= mapped) {
            continue;
        }
        if (s.rawOffset % kRawAlignment != 0) {
            return false;
        }
        *offset = uint64_t(s.rawOffset) + (rva - s.virtualAddress);
        *available = mapped - (rva - s.virtualAddress);
        return true;
    }
    return false;
}

bool PeFileBytes(const PeLayout& layout, size_t size, uint32_t rva, uint64_t length,
                 uint64_t* offset) {
    uint64_t available = 0;
    return PeFileRange(layout, rva, offset, &available) && length <= available &&
           *offset + length <= size;
}

bool PeFileText(const uint8_t* data, size_t size, const PeLayout& layout, uint32_t rva,
                std::string* text) {
    uint64_t offset = 0;
    uint64_t available = 0;
    if (!PeFileRange(layout, rva, &offset, &available) || offset >= size) {
        return false;
    }
    available = std::min<uint64_t>(available, size - offset);
    const char* start = reinterpret_cast<const char*>(data + offset);
    const void* end = memchr(start, 0, static_cast<size_t>(available));
    if (!end) {
        return false;
    }
    text->assign(start, static_cast<const char*>(end));
    return true;
}
