/*
 * Classifies a DLL by reading its PE layout and turning the machine type into an architecture.
 * Only for x64 or x86, and only when entry names are given, does it go on to look up the exports.
 * ClassifyPeFile maps the file and hands its bytes to ClassifyPeBytes. A failure to open sets
 * unreadable; a failure to parse leaves arch at kNone with the reason in error.
 */
#include "client/pe_machine.h"

#include <windows.h>

#include <cstdio>

#include "client/mapped_file.h"

namespace {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMachineX86 = 0x014C;

// Names only machines that are rejected, for the error message; x64 and x86 never reach it.
const char* MachineName(uint16_t machine) {
    switch (machine) {
        case 0xAA64:
            return "ARM64";
        case 0x01C4:
            return "ARM";
        case 0x0200:
            return "IA64";
        case 0xA641:
            return "ARM64EC";
        default:
            return "unknown";
    }
}

}  // namespace

const char* ArchName(PeArch arch) {
    switch (arch) {
        case PeArch::kX64:
            return "x64";
        case PeArch::kX86:
            return "x86";
        default:
            // kNone gives an empty name.
            return "";
    }
}

PeInfo ClassifyPeBytes(const uint8_t* data, size_t size,
                       const std::vector<std::string>& entryNames) {
    PeInfo info;
    PeLayout layout;
    if (!ReadPeLayout(data, size, &layout, &info.error)) {
        return info;
    }
    info.machine = layout.machine;
    if (info.machine == kMachineX64) {
        info.arch = PeArch::kX64;
    } else if (info.machine == kMachineX86) {
        info.arch = PeArch::kX86;
    } else {
        char text[96];
        snprintf(text, sizeof(text), "Unsupported machine type 0x%04X (%s)", info.machine,
                 MachineName(info.machine));
        info.error = text;
        return info;
    }
    // Without names, entry stays kUnknown and the export table is never read.
    if (!entryNames.empty()) {
        info.entry = FindEntryExport(data, size, layout, entryNames);
    }
    return info;
}

PeInfo ClassifyPeFile(const std::wstring& path, const std::vector<std::string>& entryNames) {
    CMappedFile file;
    PeInfo info;
    // A zero-byte file opens, then fails in ReadPeLayout as not a PE file, so it is not marked
    // unreadable.
    if (!file.Open(path, &info.error)) {
        info.unreadable = true;
        return info;
    }
    return ClassifyPeBytes(file.Data(), file.Size(), entryNames);
}
