/*
 * Looks up both names of the Windows folder once, in a function-local static, and tests paths
 * against them by a case-insensitive prefix that must end at a separator.
 */
#include "foundation/windows_folders.h"

#include <cwchar>

namespace {

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Both lookups return 0 on failure and the size they need when the name does not fit, so any
// length not under MAX_PATH becomes 0, which IsInsideFolder treats as no folder.
size_t Fitting(UINT length) {
    return length < MAX_PATH ? length : 0;
}

}  // namespace

const WindowsFolderNames& TheWindowsFolders() {
    static const WindowsFolderNames folders = [] {
        WindowsFolderNames found = {};
        found.windowsLength = Fitting(GetWindowsDirectoryW(found.windows, MAX_PATH));
        found.systemLength = Fitting(GetSystemWindowsDirectoryW(found.system, MAX_PATH));
        return found;
    }();
    return folders;
}

bool IsInsideFolder(const wchar_t* path, const wchar_t* folder, size_t folderLength) {
    if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
        path += 4;
    }
    // A trailing separator is dropped, so "C:\windows\" compares like "C:\windows".
    while (folderLength > 0 && IsSeparator(folder[folderLength - 1])) {
        --folderLength;
    }
    // A path equal to the folder itself ends in its terminator, not a separator, and so does not
    // count as inside.
    return folderLength > 0 && _wcsnicmp(path, folder, folderLength) == 0 &&
           IsSeparator(path[folderLength]);
}

bool IsInsideWindowsFolder(const wchar_t* path) {
    const WindowsFolderNames& folders = TheWindowsFolders();
    return IsInsideFolder(path, folders.windows, folders.windowsLength) ||
           IsInsideFolder(path, folders.system, folders.systemLength);
}
