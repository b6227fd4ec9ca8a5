#include "client/pe_imports.h"

namespace {

constexpr uint64_t kImportDescriptorSize = 20;
constexpr size_t kImportNameField = 12;
constexpr size_t kImportFirstThunkField = 16;
constexpr uint64_t kDelayDescriptorSize = 32;
constexpr size_t kDelayNameField = 4;
// Clear in tables of old linkers, whose fields are addresses in the image.
constexpr uint32_t kDelayAttributeRva = 1;

// Walks a table of descriptors of one size up to its terminator, handing
// each to take; false when a descriptor lies outside the file or take fails.
template <typename TTake>
bool WalkDescriptors(const uint8_t* data, size_t size, const PeLayout& layout, uint32_t rva,
                     uint64_t descriptorSize, TTake take) {
    if (rva == 0) {
        return true;  // no table, nothing imported this way
    }
    // The loader trusts the terminator, not the directory's size; so does this.
    for (uint64_t at = rva; at <= UINT32_MAX; at += descriptorSize) {
        uint64_t offset = 0;
        if (!PeFileBytes(layout, size, static_cast<uint32_t>(at), descriptorSize, &offset)) {
            return false;
        }
        bool more = true;
        if (!take(data + offset, &more)) {
            return false;
        }
        if (!more) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ReadPeImports(const uint8_t* data, size_t size, const PeLayout& layout, PeImports* imports) {
    *imports = PeImports();
    if (!layout.directoriesKnown) {
        return false;
    }
    auto text = [&](uint32_t rva, std::vector<std::string>* names) {
        std::string name;
        if (!PeFileText(data, size, layout, rva, &name)) {
            return false;
        }
        names->push_back(name);
        return true;
    };
    // The loader stops at the first entry without a name or an address table.
    bool whole =
        WalkDescriptors(data, size, layout, layout.imports.rva, kImportDescriptorSize,
                        [&](const uint8_t* descriptor, bool* more) {
                            uint32_t name = ReadLe32(descriptor + kImportNameField);
                            *more = name != 0 && ReadLe32(descriptor + kImportFirstThunkField) != 0;
                            return !*more || text(name, &imports->dlls);
                        });
    return whole &&
           WalkDescriptors(data, size, layout, layout.delayImports.rva, kDelayDescriptorSize,
                           [&](const uint8_t* descriptor, bool* more) {
                               uint64_t name = ReadLe32(descriptor + kDelayNameField);
                               *more = name != 0;
                               if (!*more) {
                                   return true;
                               }
                               if (!(ReadLe32(descriptor) & kDelayAttributeRva)) {
                                   name -= layout.imageBase;  // wraps past 4 GiB when below
                               }
                               return name <= UINT32_MAX &&
                                      text(static_cast<uint32_t>(name), &imports->delayed);
                           });
}
