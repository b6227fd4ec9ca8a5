#include "probe/system_modules.h"

#include <windows.h>

#include <psapi.h>

#include <cwchar>

namespace {

constexpr DWORD kMostModules = 1024;

HMODULE g_kept[kMostModules];
DWORD g_keptCount = 0;

bool IsKept(HMODULE module) {
    for (DWORD i = 0; i < g_keptCount; ++i) {
        if (g_kept[i] == module) {
            return true;
        }
    }
    return false;
}

// Whether the path lies inside the folder ("C:\windows" holds
// "C:\windows\system32\ole32.dll" but not "C:\windowsapps\x.dll").
bool IsInside(const wchar_t* path, const wchar_t* folder, UINT folderLength) {
    return folderLength > 0 && _wcsnicmp(path, folder, folderLength) == 0 &&
           (path[folderLength] == L'\\' || path[folderLength] == L'/');
}

// The Windows folder as both calls give it, looked up once; a length of 0
// when a call fails or the folder does not fit.
struct WindowsFolders {
    wchar_t windows[MAX_PATH];
    wchar_t system[MAX_PATH];
    UINT windowsLength;
    UINT systemLength;
};

const WindowsFolders& Folders() {
    static const WindowsFolders folders = [] {
        WindowsFolders found = {};
        found.windowsLength = GetWindowsDirectoryW(found.windows, MAX_PATH);
        found.systemLength = GetSystemWindowsDirectoryW(found.system, MAX_PATH);
        found.windowsLength = found.windowsLength < MAX_PATH ? found.windowsLength : 0;
        found.systemLength = found.systemLength < MAX_PATH ? found.systemLength : 0;
        return found;
    }();
    return folders;
}

bool IsSystemModule(HMODULE module) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    const WindowsFolders& folders = Folders();
    return IsInside(path, folders.windows, folders.windowsLength) ||
           IsInside(path, folders.system, folders.systemLength);
}

}  // namespace

void KeepSystemModulesLoaded() {
    HMODULE modules[kMostModules];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof(modules), &bytes)) {
        return;
    }
    DWORD count = bytes / sizeof(HMODULE);
    for (DWORD i = 0; i < count && i < kMostModules && g_keptCount < kMostModules; ++i) {
        HMODULE pinned = nullptr;
        if (IsKept(modules[i]) || !IsSystemModule(modules[i]) ||
            !GetModuleHandleExW(
                GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                reinterpret_cast<LPCWSTR>(modules[i]), &pinned)) {
            continue;
        }
        g_kept[g_keptCount++] = modules[i];
    }
}
