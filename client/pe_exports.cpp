#include "client/pe_exports.h"

#include <cstring>

namespace {

constexpr uint32_t kExportDirectorySize = 40;
constexpr size_t kNumberOfNamesField = 24;
constexpr size_t kAddressOfNamesField = 32;
// The names GetProcAddress is asked for, compared as it compares them.
const char* const kEntryNames[] = {"VSTPluginMain", "main"};

uint32_t Read32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The file offset of length bytes at rva, all inside one section's raw data
// and inside the bytes given.
bool Locate(const PeLayout& layout, size_t size, uint32_t rva, uint64_t length, uint64_t* offset) {
    uint64_t available = 0;
    return PeFileRange(layout, rva, offset, &available) && length <= available &&
           *offset + length <= size;
}

bool IsEntryName(const char* name, size_t length) {
    for (const char* entry : kEntryNames) {
        if (length == strlen(entry) && memcmp(name, entry, length) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

PeEntry FindVstEntryExport(const uint8_t* data, size_t size, const PeLayout& layout) {
    if (!layout.directoriesKnown) {
        return PeEntry::kUnknown;
    }
    if (layout.exportRva == 0) {
        return PeEntry::kMissing;  // the loader looks no further either
    }
    uint64_t directory = 0;
    if (layout.exportSize < kExportDirectorySize ||
        !Locate(layout, size, layout.exportRva, layout.exportSize, &directory)) {
        return PeEntry::kUnknown;
    }
    uint32_t nameCount = Read32(data + directory + kNumberOfNamesField);
    if (nameCount == 0) {
        return PeEntry::kMissing;
    }
    uint64_t names = 0;
    if (!Locate(layout, size, Read32(data + directory + kAddressOfNamesField),
                uint64_t(nameCount) * 4, &names)) {
        return PeEntry::kUnknown;
    }
    for (uint32_t i = 0; i < nameCount; ++i) {
        uint64_t name = 0;
        uint64_t available = 0;
        if (!PeFileRange(layout, Read32(data + names + uint64_t(i) * 4), &name, &available) ||
            name >= size) {
            return PeEntry::kUnknown;
        }
        if (available > size - name) {
            available = size - name;
        }
        const char* text = reinterpret_cast<const char*>(data + name);
        const void* end = memchr(text, 0, static_cast<size_t>(available));
        if (!end) {
            return PeEntry::kUnknown;  // the name runs out of its section
        }
        if (IsEntryName(text, static_cast<const char*>(end) - text)) {
            return PeEntry::kExported;
        }
    }
    return PeEntry::kMissing;
}
