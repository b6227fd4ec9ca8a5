#include "client/pe_machine.h"

#include <windows.h>

#include <cstdio>

#include "foundation/host_text.h"
#include "foundation/unique_resource.h"

namespace {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMachineX86 = 0x014C;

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

PeInfo Unreadable(const char* what, DWORD code) {
    PeInfo info;
    info.unreadable = true;
    info.error = std::string(what) + ": " + DescribeSystemError(code);
    return info;
}

}  // namespace

const char* ArchName(PeArch arch) {
    switch (arch) {
        case PeArch::kX64:
            return "x64";
        case PeArch::kX86:
            return "x86";
        default:
            return "";
    }
}

PeInfo ClassifyPeBytes(const uint8_t* data, size_t size) {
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
    info.entry = FindVstEntryExport(data, size, layout);
    return info;
}

PeInfo ClassifyPeFile(const std::wstring& path) {
    CUniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD code = GetLastError();
    if (!file) {
        return Unreadable("Cannot open the file", code);
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size)) {
        return Unreadable("Cannot read the file size", GetLastError());
    }
    if (size.QuadPart == 0) {
        return ClassifyPeBytes(nullptr, 0);  // nothing to map
    }
    if (uint64_t(size.QuadPart) > SIZE_MAX) {
        return Unreadable("Cannot read the file", ERROR_FILE_TOO_LARGE);
    }
    // Mapped, not read: only the pages holding the headers and the export
    // table are ever touched, however large the DLL.
    CUniqueFileMapping mapping(
        CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    code = GetLastError();
    if (!mapping) {
        return Unreadable("Cannot read the file", code);
    }
    CUniqueMappedView view(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
    code = GetLastError();
    if (!view) {
        return Unreadable("Cannot read the file", code);
    }
    return ClassifyPeBytes(static_cast<const uint8_t*>(view.Get()), size_t(size.QuadPart));
}
