#include "probe/scan_request.h"

#include <cwchar>
#include <vector>

#include "crash/crash_filter.h"
#include "foundation/text.h"
#include "foundation/unique_resource.h"
#include "probe/effect_probe.h"
#include "probe/host_callback.h"
#include "channel/message_channel.h"
#include "channel/message_pump.h"

namespace {

HWND g_probeWindow = nullptr;
CUniqueModule g_cachedModule;
CCountedStringW g_cachedPath;

// Frees the cached library.
void EmptyCache() {
    g_cachedModule.Reset();
    g_cachedPath.Release();
}

bool SameText(const wchar_t* a, const wchar_t* b) {
    return wcscmp(a ? a : L"", b ? b : L"") == 0;
}

}  // namespace

SplitRequestResult SplitRequest(const wchar_t* request) {
    SplitRequestResult split;
    const wchar_t* separator = wcschr(request, L'>');
    if (!separator) {
        split.path.Assign(request, static_cast<int>(wcslen(request)));
        return split;
    }
    split.path.Assign(request, static_cast<int>(separator - request));
    uint32_t id = 0;
    for (const wchar_t* p = separator + 1; HexDigit(*p) >= 0; ++p) {
        id = (id << 4) | static_cast<uint32_t>(HexDigit(*p));
    }
    split.shellId = static_cast<int32_t>(id);
    return split;
}

CCountedStringW FormatFileVersion(const VS_FIXEDFILEINFO& info) {
    DWORD ms = info.dwProductVersionMS;
    DWORD ls = info.dwProductVersionLS;
    if (ms == 0 && ls == 0) {
        ms = info.dwFileVersionMS;
        ls = info.dwFileVersionLS;
    }
    if (ms == 0 && ls == 0) {
        return CCountedStringW();
    }
    return Format(L"%i.%i.%i.%i", HIWORD(ms), LOWORD(ms), HIWORD(ls), LOWORD(ls));
}

bool ReadFileVersion(const wchar_t* path, VS_FIXEDFILEINFO* info) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        return false;
    }
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(path, 0, size, block.data())) {
        return false;
    }
    void* root = nullptr;
    UINT rootSize = 0;
    if (!VerQueryValueW(block.data(), L"\\", &root, &rootSize) || rootSize < sizeof(*info)) {
        return false;
    }
    *info = *static_cast<VS_FIXEDFILEINFO*>(root);
    return true;
}

void SetProbeWindow(HWND window) {
    g_probeWindow = window;
}

void FreeCachedLibrary() {
    if (!g_cachedModule) {
        return;
    }
    LogInfo(L"Freeing cached library...\n");
    EmptyCache();
    LogInfo(L"Freed\n");
}

bool ScanPlugin(const wchar_t* request, ScanResult& result) {
    LogInfo(L"Scanning plugin: '%s'\n", request);
    SplitRequestResult split = SplitRequest(request);
    const wchar_t* path = split.path.Get() ? split.path.Get() : L"";

    ReinstallCrashFilter();
    CUniqueModule module;
    bool reused = g_cachedModule && SameText(g_cachedPath.Get(), path);
    if (reused) {
        LogInfo(L"Re-using previous library instance...\n");
        module = std::move(g_cachedModule);
        g_cachedPath.Release();
    } else {
        FreeCachedLibrary();
        LogInfo(L"Loading library...\n");
        module.Reset(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
        if (!module) {
            result.error = Format(L"Failed to load library, err=%i", GetLastError());
            return false;
        }
    }

    CCountedStringW fileVersion;
    VS_FIXEDFILEINFO info;
    if (ReadFileVersion(path, &info)) {
        fileVersion = FormatFileVersion(info);
    }

    ReinstallCrashFilter();
    SetActiveWindow(g_probeWindow);
    PumpMessages();
    SetCurrentShellId(split.shellId);
    bool probed = ProbeEffect(module.Get(), result);
    SetCurrentShellId(0);
    if (result.version.IsEmpty()) {
        result.version = fileVersion;
    }
    PumpMessages();

    if (result.shells.Count() > 0 || reused) {
        LogInfo(L"Keeping shell library loaded for now...\n");
        g_cachedModule = std::move(module);
        g_cachedPath.Assign(path, static_cast<int>(wcslen(path)));
    } else {
        LogInfo(L"Freeing library...\n");
        module.Reset();
    }
    LogInfo(L"Finished\n");
    return probed;
}
