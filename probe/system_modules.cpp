/*
 * Pins the system DLLs that are loaded so that freeing a plug-in does not unload them. Each module
 * the process holds is enumerated, and those inside the Windows folder are pinned once. Their
 * handles are remembered, so later calls skip them.
 */
#include "probe/system_modules.h"

#include <windows.h>

#include <psapi.h>

#include <cwchar>
#include "foundation/windows_folders.h"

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

bool IsSystemModule(HMODULE module) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A path that fills all of MAX_PATH may be cut short, so it is not judged a system module.
    return length > 0 && length < MAX_PATH && IsInsideWindowsFolder(path);
}

}  // namespace

void KeepSystemModulesLoaded() {
    HMODULE modules[kMostModules];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof(modules), &bytes)) {
        return;
    }
    DWORD count = bytes / sizeof(HMODULE);
    // bytes is the size that all the handles need, and it can exceed the buffer, so the index is
    // also bounded by kMostModules. Once the table is full, later modules stay unpinned.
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
