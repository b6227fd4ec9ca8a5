#include "scanner/dump_folder.h"

#include <windows.h>

#include <shlobj.h>

#include "foundation/host_text.h"
#include "foundation/path_text.h"
#include "scanner/console_output.h"

namespace {

bool IsFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes a folder and the parents it lacks (as "--dumps a/b/c" asks); false
// with the reason when it cannot be made and is not there already. path is
// a full path.
bool MakeFolder(const std::wstring& path, std::string* error) {
    const int code = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (code == ERROR_SUCCESS || IsFolder(path)) {
        return true;
    }
    // A file where a folder should be is what a user can mend: name it.
    for (std::wstring at = path; !at.empty();) {
        const DWORD attributes = GetFileAttributesW(at.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *error = WideToUtf8(at) + " is a file, not a folder";
            return false;
        }
        const size_t cut = at.find_last_of(L"\\/");
        at = cut == std::wstring::npos ? std::wstring() : at.substr(0, cut);
    }
    *error = DescribeSystemError(static_cast<DWORD>(code));
    return false;
}

}  // namespace

// A folder of its own for this run's crash dumps.
std::wstring NewDumpFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t name[96];
    swprintf(name, 96, L"vessimar-scan-dumps-%04d%02d%02d-%02d%02d%02d-%lu", t.wYear, t.wMonth,
             t.wDay, t.wHour, t.wMinute, t.wSecond, GetCurrentProcessId());
    return std::wstring(temp) + name;
}

// The run's crash dump folder, made with its parents; false, said on
// standard error, when it cannot be: the scan goes on, and crashes are
// reported without dumps.
bool MakeDumpFolder(const std::wstring& folder) {
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(folder.c_str(), MAX_PATH * 4, full, nullptr);
    std::wstring path =
        WithoutTrailingSeparators(n > 0 && n < MAX_PATH * 4 ? std::wstring(full, n) : folder);
    std::string error;
    if (MakeFolder(path, &error)) {
        return true;
    }
    WriteErr("vessimar-scan: Cannot make the crash dump folder " + OneLine(WideToUtf8(folder)) +
             ": " + OneLine(error) + "; crashes will be reported without dumps\n");
    return false;
}
