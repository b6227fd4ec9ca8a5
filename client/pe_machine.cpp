#include "client/pe_machine.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kPeOffsetField = 0x3C;
constexpr size_t kNeededAfterPe = 6;  // "PE\0\0" and the machine field

uint32_t Read32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

PeInfo Failure(const std::string& error) {
    PeInfo info;
    info.error = error;
    return info;
}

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

bool ReadAt(HANDLE file, uint64_t offset, uint8_t* buffer, DWORD count) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD got = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           ReadFile(file, buffer, count, &got, nullptr) && got == count;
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

namespace {

// From the four signature bytes and the machine field after them.
PeInfo FromPeSignature(const uint8_t* pe) {
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) {
        return Failure("Not a PE file: no PE signature");
    }
    PeInfo info;
    info.machine = static_cast<uint16_t>(pe[4] | pe[5] << 8);
    if (info.machine == 0x8664) {
        info.arch = PeArch::kX64;
    } else if (info.machine == 0x014C) {
        info.arch = PeArch::kX86;
    } else {
        char text[96];
        snprintf(text, sizeof(text), "Unsupported machine type 0x%04X (%s)", info.machine,
                 MachineName(info.machine));
        info.error = text;
    }
    return info;
}

// Checks the DOS header; on success *peOffset is where the PE header starts.
PeInfo CheckDosHeader(const uint8_t* data, size_t size, uint32_t* peOffset) {
    if (size < 2 || data[0] != 'M' || data[1] != 'Z') {
        return Failure("Not a PE file: no MZ signature");
    }
    if (size < kDosHeaderSize) {
        return Failure("Truncated file: the DOS header is incomplete");
    }
    *peOffset = Read32(data + kPeOffsetField);
    return PeInfo();
}

const char kTruncatedPe[] = "Truncated file: the PE header is missing";

}  // namespace

PeInfo ClassifyPeHeader(const uint8_t* data, size_t size) {
    uint32_t peOffset = 0;
    PeInfo dos = CheckDosHeader(data, size, &peOffset);
    if (!dos.error.empty()) {
        return dos;
    }
    if (peOffset > size || size - peOffset < kNeededAfterPe) {
        return Failure(kTruncatedPe);
    }
    return FromPeSignature(data + peOffset);
}

PeInfo ClassifyPeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Failure("Cannot open the file, err=" + std::to_string(GetLastError()));
    }
    PeInfo info;
    LARGE_INTEGER size = {};
    uint8_t dos[kDosHeaderSize];
    uint8_t pe[kNeededAfterPe];
    uint32_t peOffset = 0;
    if (!GetFileSizeEx(file, &size)) {
        info = Failure("Cannot read the file size, err=" + std::to_string(GetLastError()));
    } else {
        DWORD head =
            size.QuadPart < LONGLONG(kDosHeaderSize) ? DWORD(size.QuadPart) : DWORD(kDosHeaderSize);
        if (!ReadAt(file, 0, dos, head)) {
            info = Failure("Cannot read the file, err=" + std::to_string(GetLastError()));
        } else if ((info = CheckDosHeader(dos, head, &peOffset)).error.empty()) {
            if (uint64_t(peOffset) + kNeededAfterPe > uint64_t(size.QuadPart)) {
                info = Failure(kTruncatedPe);
            } else if (!ReadAt(file, peOffset, pe, kNeededAfterPe)) {
                info = Failure("Cannot read the file, err=" + std::to_string(GetLastError()));
            } else {
                info = FromPeSignature(pe);
            }
        }
    }
    CloseHandle(file);
    return info;
}
