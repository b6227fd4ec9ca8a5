/*
 * Reads the running executable's own fixed version block through the Windows version API and
 * formats its four 16-bit parts as dotted text. Any failed step yields "unknown", and ScannerTitle
 * puts the program's name before the result.
 */
#include "scanner/program_version.h"

#include <windows.h>

#include <cstdio>
#include <vector>

std::string ProgramVersion() {
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A length equal to MAX_PATH means the path was cut short, so it is not used.
    if (length == 0 || length == MAX_PATH) {
        return "unknown";
    }
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(self, &ignored);
    if (size == 0) {
        return "unknown";
    }
    std::vector<unsigned char> block(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (!GetFileVersionInfoW(self, 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) ||
        infoSize < sizeof(VS_FIXEDFILEINFO)) {
        return "unknown";
    }
    char text[64];
    snprintf(text, sizeof(text), "%u.%u.%u.%u", unsigned(HIWORD(info->dwFileVersionMS)),
             unsigned(LOWORD(info->dwFileVersionMS)), unsigned(HIWORD(info->dwFileVersionLS)),
             unsigned(LOWORD(info->dwFileVersionLS)));
    return text;
}

std::string ScannerTitle() {
    return "vessimar-scan " + ProgramVersion();
}
