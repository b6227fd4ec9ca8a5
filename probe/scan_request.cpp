#include "probe/scan_request.h"

#include <cwchar>
#include <memory>
#include <vector>

#include "crash/crash_filter.h"
#include "crash/plugin_step.h"
#include "crash/thread_owners.h"
#include "crash/unloaded_capture.h"
#include "foundation/text.h"
#include "probe/process_restore.h"
#include "foundation/timeline.h"
#include "foundation/unique_resource.h"
#include "probe/vst2/effect_probe.h"
#include "probe/vst2/host_callback.h"
#include "probe/clap/plugin_file_probe.h"
#include "probe/library_hooks.h"
#include "probe/system_modules.h"
#include "probe/vst3/module_probe.h"
#include "probe/write_watch.h"
#include "channel/message_channel.h"
#include "channel/message_pump.h"

namespace {

HWND g_probeWindow = nullptr;
// The library the last request kept loaded, for the requests of its shell
// members or module classes that follow.
CUniqueModule g_cachedModule;
CCountedStringW g_cachedPath;
const LibraryHooks* g_cachedHooks = nullptr;
std::unique_ptr<CWriteWatch> g_cachedWatch;

// A thread that first ran after its library was freed: it was made just
// before the free and not yet scheduled, so no count could see it.
void WarnOfLateLeftovers() {
    static wchar_t library[wire::kCrashNoteTextRoom];
    if (TakeLateLeftover(library, wire::kCrashNoteTextRoom)) {
        LogWarn(L"%s1%s%s\n", wire::kThreadsLeftRunningW, wire::kThreadsLeftByW, library);
    }
}

// How long a freed plug-in's threads may take to end (or to crash) before
// they count as left running.
constexpr DWORD kLeftThreadsWaitMs = 2000;
constexpr DWORD kLeftThreadsPollMs = 20;

// Frees a library, its DllMain named as the step, and looks for threads it
// started that still run: they would crash a host that unloads it, and they
// must not run beside the next plug-in.
void FreeWatchingThreads(CUniqueModule* module, const wchar_t* path) {
    HMODULE handle = module->Get();
    KeepSystemModulesLoaded();
    SetPluginStep("FreeLibrary (its DllMain)");
    MarkLibraryFreed(handle);
    const LONG unloading = NoteLibraryUnloading(handle);
    module->Reset();
    ConfirmLibraryUnloaded(unloading, handle);
    SetPluginStep(nullptr);
    int left = CountThreadsStartedIn(handle);
    if (left == 0) {
        WarnOfLateLeftovers();
        return;
    }
    LogInfo(L"Waiting for the threads it left running (%i)...\n", left);
    for (DWORD waited = 0; left > 0 && waited < kLeftThreadsWaitMs; waited += kLeftThreadsPollMs) {
        Sleep(kLeftThreadsPollMs);
        left = CountThreadsStartedIn(handle);
    }
    if (left > 0) {
        LogWarn(L"%s%i%s%s\n", wire::kThreadsLeftRunningW, left, wire::kThreadsLeftByW, path);
    }
    TakeLateLeftover(nullptr, 0);  // told already
}

// A library that was entered is told it is leaving before it is freed. Its
// imports are put back first: a runtime freed with it must not keep our hooks.
void FreeLibraryOf(CUniqueModule* module, const wchar_t* path, const LibraryHooks* hooks,
                   std::unique_ptr<CWriteWatch>* watch) {
    if (hooks) {
        hooks->leave(module->Get());
    }
    watch->reset();
    FreeWatchingThreads(module, path);
}

// Frees the cached library.
void EmptyCache() {
    FreeLibraryOf(&g_cachedModule, g_cachedPath.Get() ? g_cachedPath.Get() : L"", g_cachedHooks,
                  &g_cachedWatch);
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
    split.member.Assign(separator + 1, static_cast<int>(wcslen(separator + 1)));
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

namespace {

// Frees the library kept from earlier requests unless this request is for
// it too. Done before the request counts as begun, so what the library does
// while it is freed (its ExitDll, its DllMain, its threads) is the earlier
// request's.
void FreeCacheUnlessFor(const wchar_t* request) {
    ReinstallCrashFilter();
    SplitRequestResult split = SplitRequest(request);
    if (g_cachedModule && !SameText(g_cachedPath.Get(), split.path.Get())) {
        FreeCachedLibrary();
    }
}

// What every request does first and last: it says which request it is,
// frees what earlier requests kept unless it is for the same library, and
// owns every thread started from then on, as long as it runs and after.
class CServedRequest {
  public:
    explicit CServedRequest(const wchar_t* request) {
        LogInfo(L"Scanning plugin: '%s'\n", request);
        FreeCacheUnlessFor(request);
        MarkTimeline("previous freed");
        BeginOwnedRequest(request);
        WarnOfLateLeftovers();
        split_ = SplitRequest(request);
    }
    ~CServedRequest() { EndOwnedRequest(); }
    CServedRequest(const CServedRequest&) = delete;
    CServedRequest& operator=(const CServedRequest&) = delete;

    const wchar_t* Path() const { return split_.path.Get() ? split_.path.Get() : L""; }
    const SplitRequestResult& Split() const { return split_; }

  private:
    SplitRequestResult split_;
};

// A request that failed: the write the plug-in was refused, when one was,
// may be why.
void AddDeniedWrite(CCountedStringW* error) {
    const CCountedStringW words = DeniedWriteWords();
    if (!words.IsEmpty()) {
        *error = Format(L"%s%s", error->Get() ? error->Get() : L"", words.Get());
    }
}

// Loads the library for a request's path, or takes the one kept for it,
// with its writes watched. False with the reason when it cannot be loaded
// or a module refuses to start.
bool TakeLibrary(const wchar_t* path, const wchar_t* binary, const LibraryHooks* hooks,
                 CUniqueModule* module, std::unique_ptr<CWriteWatch>* watch, bool* reused,
                 CCountedStringW* error) {
    TakeBackFromPlugins();
    *reused = g_cachedModule && SameText(g_cachedPath.Get(), path);
    if (*reused) {
        LogInfo(L"Re-using previous library instance...\n");
        *module = std::move(g_cachedModule);
        *watch = std::move(g_cachedWatch);
        g_cachedPath.Release();
        RecordLibraryImage(module->Get());
        return true;
    }
    LogInfo(L"Loading library...\n");
    ForgetDeniedWrite();
    SetPluginStep("LoadLibrary (its DllMain)");
    module->Reset(LoadLibraryExW(binary, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    DWORD loadError = GetLastError();
    SetPluginStep(nullptr);
    TakeBackFromPlugins();
    MarkTimeline("loaded");
    if (!*module) {
        *error = Format(L"Failed to load library, err=%i", loadError);
        return false;
    }
    RecordLibraryImage(module->Get());
    *watch = std::make_unique<CWriteWatch>(module->Get());
    if (hooks && !hooks->enter(module->Get(), binary, error)) {
        AddDeniedWrite(error);
        watch->reset();
        FreeWatchingThreads(module, path);  // a library that did not start is not told to leave
        return false;
    }
    return true;
}

// Keeps the library for the requests that follow, or frees it now.
void KeepOrFree(CUniqueModule* module, std::unique_ptr<CWriteWatch>* watch, const wchar_t* path,
                const LibraryHooks* hooks, bool keep) {
    if (keep) {
        LogInfo(L"Keeping shell library loaded for now...\n");
        g_cachedModule = std::move(*module);
        g_cachedWatch = std::move(*watch);
        g_cachedPath.Assign(path, static_cast<int>(wcslen(path)));
        g_cachedHooks = hooks;
    } else {
        LogInfo(L"Freeing library...\n");
        FreeLibraryOf(module, path, hooks, watch);
    }
}

// Makes the splash active and lets its messages through before a probe.
void PrepareProbe() {
    TakeBackFromPlugins();
    SetActiveWindow(g_probeWindow);
    PumpMessages();
}

// The road of every request: the library taken (loaded, or the one kept),
// the probe run with the splash active, then the library kept for the
// requests that follow or freed. probe(module, &keep) says whether it
// succeeded, and whether the library lists plug-ins that are asked for next.
template <typename Probe>
bool ServeLibrary(const wchar_t* path, const wchar_t* binary, const LibraryHooks* hooks,
                  CCountedStringW* error, Probe probe) {
    CUniqueModule module;
    std::unique_ptr<CWriteWatch> watch;
    bool reused = false;
    if (!TakeLibrary(path, binary, hooks, &module, &watch, &reused, error)) {
        return false;
    }
    PrepareProbe();
    bool keep = false;
    const bool probed = probe(module.Get(), &keep);
    if (!probed) {
        AddDeniedWrite(error);
    }
    PumpMessages();
    KeepOrFree(&module, &watch, path, hooks, reused || keep);
    LogInfo(L"Finished\n");
    return probed;
}

}  // namespace

bool IsModuleRequest(const wchar_t* request) {
    SplitRequestResult split = SplitRequest(request);
    return IsModulePath(split.path.Get() ? split.path.Get() : L"");
}

bool ScanModule(const wchar_t* request, ModuleResult& result,
                const AfterModuleDescribed& afterDescribed) {
    CServedRequest served(request);
    const wchar_t* path = served.Path();
    CCountedStringW binary;
    if (!ModuleBinary(path, &binary, &result.error)) {
        return false;
    }
    return ServeLibrary(
        path, binary.Get(), &kModuleHooks, &result.error, [&](HMODULE module, bool* keep) {
            bool probed = ProbeModule(module, served.Split().member.Get(), result);
            // A class with no version of its own has its file's.
            VS_FIXEDFILEINFO info;
            bool haveInfo = false;
            auto versionOf = [&](ModuleResult& one) {
                if (one.isClass && one.version.IsEmpty() &&
                    (haveInfo || (haveInfo = ReadFileVersion(binary.Get(), &info)))) {
                    one.version = FormatFileVersion(info);
                }
            };
            versionOf(result);
            for (const auto& one : result.described) {
                versionOf(*one);
            }
            // A module's classes are asked for one request each, next.
            *keep = !result.isClass && result.classes.Count() > 0;
            if (probed && afterDescribed) {
                afterDescribed(module, result);
            }
            return probed;
        });
}

bool IsClapRequest(const wchar_t* request) {
    SplitRequestResult split = SplitRequest(request);
    return IsClapPath(split.path.Get() ? split.path.Get() : L"");
}

bool ScanClapFile(const wchar_t* request, ClapFileResult& result,
                  const AfterClapDescribed& afterDescribed) {
    CServedRequest served(request);
    const wchar_t* path = served.Path();
    return ServeLibrary(path, path, &kClapHooks, &result.error, [&](HMODULE module, bool* keep) {
        bool probed = ProbeClapFile(module, served.Split().member.Get(), result);
        // A file's plug-ins are asked for one request each, next.
        *keep = !result.isPlugin && result.plugins.Count() > 0;
        if (probed && afterDescribed) {
            afterDescribed(module, result);
        }
        return probed;
    });
}

bool ScanPlugin(const wchar_t* request, ScanResult& result, const AfterDescribed& afterDescribed) {
    CServedRequest served(request);
    const wchar_t* path = served.Path();
    return ServeLibrary(path, path, nullptr, &result.error, [&](HMODULE module, bool* keep) {
        CCountedStringW fileVersion;
        VS_FIXEDFILEINFO info;
        if (ReadFileVersion(path, &info)) {
            fileVersion = FormatFileVersion(info);
        }
        SetCurrentShellId(served.Split().shellId);
        bool probed = ProbeEffect(module, result);
        SetCurrentShellId(0);
        if (result.version.IsEmpty()) {
            result.version = fileVersion;
        }
        // A shell's members are asked for one request each, next.
        *keep = result.shells.Count() > 0;
        if (probed && afterDescribed) {
            afterDescribed(module, served.Split().shellId);
        }
        return probed;
    });
}
