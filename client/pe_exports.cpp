/*
 * Answers whether a DLL exports one of the given names by walking the name pointer table of its
 * export directory, placing every read through the section table. Any read that cannot be made
 * with certainty yields kUnknown rather than kMissing.
 */
#include "client/pe_exports.h"

#include <algorithm>

namespace {

// The fixed part of the export directory; NumberOfNames and AddressOfNames lie at the two offsets
// below.
constexpr uint32_t kExportDirectorySize = 40;
constexpr size_t kNumberOfNamesField = 24;
constexpr size_t kAddressOfNamesField = 32;

}  // namespace

PeEntry FindEntryExport(const uint8_t* data, size_t size, const PeLayout& layout,
                        const std::vector<std::string>& entryNames) {
    if (!layout.directoriesKnown) {
        return PeEntry::kUnknown;
    }
    if (layout.exportRva == 0) {
        return PeEntry::kMissing;  // the loader looks no further either
    }
    uint64_t directory = 0;
    // An export size under 40 bytes cannot hold the fields read below.
    if (layout.exportSize < kExportDirectorySize ||
        !PeFileBytes(layout, size, layout.exportRva, layout.exportSize, &directory)) {
        return PeEntry::kUnknown;
    }
    uint32_t nameCount = ReadLe32(data + directory + kNumberOfNamesField);
    if (nameCount == 0) {
        return PeEntry::kMissing;
    }
    uint64_t names = 0;
    // Every 4-byte name pointer must lie inside one section's raw data and inside the file; for
    // example, 3 names need 12 bytes.
    if (!PeFileBytes(layout, size, ReadLe32(data + directory + kAddressOfNamesField),
                     uint64_t(nameCount) * 4, &names)) {
        return PeEntry::kUnknown;
    }
    // Names are checked in table order, and the first match wins; a name that cannot be read
    // before any match makes the whole answer unknown.
    for (uint32_t i = 0; i < nameCount; ++i) {
        std::string name;
        if (!PeFileText(data, size, layout, ReadLe32(data + names + uint64_t(i) * 4), &name)) {
            return PeEntry::kUnknown;  // the name runs out of its section
        }
        if (std::find(entryNames.begin(), entryNames.end(), name) != entryNames.end()) {
            return PeEntry::kExported;
        }
    }
    return PeEntry::kMissing;
}
