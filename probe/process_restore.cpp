#include "probe/process_restore.h"

#include <windows.h>
#include <winternl.h>

#include <cwchar>

#include "crash/crash_filter.h"

namespace {

// The C runtimes plug-ins share with one another (and MinGW-built ones with
// us): a plug-in built with a static runtime has a locale of its own.
const wchar_t* const kSharedRuntimes[] = {
    L"msvcrt.dll",  L"ucrtbase.dll", L"msvcr120.dll", L"msvcr110.dll", L"msvcr100.dll",
    L"msvcr90.dll", L"msvcr80.dll",  L"msvcr71.dll",  L"msvcr70.dll",
};
constexpr int kLcAll = 0;  // LC_ALL, the same in every Microsoft C runtime
const DWORD kStandardHandles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

using SetLocaleFunction = char*(__cdecl*)(int, const char*);
using LocaleConvFunction = char**(__cdecl*)();  // lconv starts with decimal_point
using GetDllPathFunction = LONG(NTAPI*)(const wchar_t*, ULONG, wchar_t**, wchar_t**);
using ReleasePathFunction = void(NTAPI*)(wchar_t*);
using QueryTimerFunction = LONG(NTAPI*)(ULONG*, ULONG*, ULONG*);
using EndPeriodFunction = UINT(WINAPI*)(UINT);

ProcessState g_own;
DWORD g_scanThread = 0;  // the thread whose controls are noted and put back
bool g_noted = false;
// What calls into plug-ins changed and had put back at once, this request.
bool g_floatingPointTaken = false;
FloatingPointState g_floatingPointLeft;
bool g_filterTaken = false;

template <typename Function>
Function ExportOf(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A loaded module's export (GetModuleHandle: only for modules surely loaded,
// such as ntdll; for others it searches the disk under Wine).
template <typename Function>
Function Export(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    return handle ? ExportOf<Function>(handle, name) : nullptr;
}

bool HasSse() {
#if defined(_WIN64)
    return true;
#else
    static const bool sse = IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0;
    return sse;
#endif
}

FloatingPointState ReadFloatingPoint() {
    FloatingPointState state;
    uint16_t x87 = 0;
    __asm__ volatile("fnstcw %0" : "=m"(x87));
    state.x87 = x87;
    if (HasSse()) {
        uint32_t mxcsr = 0;
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
        state.mxcsr = mxcsr;
    }
    return state;
}

void WriteFloatingPoint(const FloatingPointState& state) {
    // Pending x87 exceptions would fire at our next x87 instruction.
    uint16_t x87 = static_cast<uint16_t>(state.x87);
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(x87));
    if (HasSse()) {
        uint32_t mxcsr = state.mxcsr;
        __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
    }
}

// What a getter of the (size, buffer) kind says, however long.
template <typename Read>
std::wstring ReadText(Read read) {
    std::wstring text(MAX_PATH, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        DWORD got = read(static_cast<DWORD>(text.size()), &text[0]);
        if (got < text.size()) {
            text.resize(got);
            return text;
        }
        text.resize(got + 1);
    }
    return std::wstring();
}

std::wstring ReadPath() {
    return ReadText(
        [](DWORD size, wchar_t* buffer) { return GetEnvironmentVariableW(L"PATH", buffer, size); });
}

// The folders the loader would search for a DLL named without a folder,
// under the given LoadLibraryEx search flags; empty where the system cannot
// say (before Windows 10).
std::wstring DllSearch(ULONG flags) {
    static const auto getDllPath = Export<GetDllPathFunction>(L"ntdll.dll", "LdrGetDllPath");
    static const auto releasePath = Export<ReleasePathFunction>(L"ntdll.dll", "RtlReleasePath");
    wchar_t* path = nullptr;
    wchar_t* unknown = nullptr;
    if (!getDllPath || !releasePath || getDllPath(nullptr, flags, &path, &unknown) < 0 || !path) {
        return std::wstring();
    }
    std::wstring text = path;
    releasePath(path);
    return text;
}

uint32_t TimerResolution() {
    static const auto query = Export<QueryTimerFunction>(L"ntdll.dll", "NtQueryTimerResolution");
    ULONG coarsest = 0, finest = 0, current = 0;
    return query && query(&coarsest, &finest, &current) >= 0 ? current : 0;
}

// A runtime's bytes one for one, and back: its locale names are its own.
std::wstring Wide(const char* text) {
    std::wstring wide;
    for (; *text; ++text) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    }
    return wide;
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) {
        narrow += static_cast<char>(c);
    }
    return narrow;
}

struct LoadedRuntime {
    const wchar_t* name;
    HMODULE module;
};

// One module of the loader's list: kept when it is one of the shared runtimes.
void NTAPI NoteRuntime(LDR_DATA_TABLE_ENTRY* entry, void* context, BOOLEAN*) {
    const UNICODE_STRING& path = entry->FullDllName;
    const size_t length = path.Buffer ? path.Length / sizeof(wchar_t) : 0;
    size_t base = length;
    while (base > 0 && path.Buffer[base - 1] != L'\\' && path.Buffer[base - 1] != L'/') {
        --base;
    }
    for (const wchar_t* runtime : kSharedRuntimes) {
        if (wcslen(runtime) == length - base &&
            _wcsnicmp(path.Buffer + base, runtime, length - base) == 0) {
            static_cast<std::vector<LoadedRuntime>*>(context)->push_back(
                {runtime, static_cast<HMODULE>(entry->DllBase)});
        }
    }
}

// The shared runtimes loaded now, found in one walk of the loader's list:
// under Wine, GetModuleHandle of a DLL that is not loaded searches the disk,
// some 0.35 ms a name, on every request.
std::vector<LoadedRuntime> LoadedRuntimes() {
    using EnumCallback = void(NTAPI*)(LDR_DATA_TABLE_ENTRY*, void*, BOOLEAN*);
    using EnumFunction = LONG(NTAPI*)(void*, EnumCallback, void*);
    static const auto enumerate = Export<EnumFunction>(L"ntdll.dll", "LdrEnumerateLoadedModules");
    std::vector<LoadedRuntime> loaded;
    if (!enumerate) {
        for (const wchar_t* runtime : kSharedRuntimes) {
            if (HMODULE module = GetModuleHandleW(runtime)) {
                loaded.push_back({runtime, module});
            }
        }
        return loaded;
    }
    enumerate(nullptr, NoteRuntime, &loaded);
    return loaded;
}

void ReadLocales(ProcessState* state) {
    for (const LoadedRuntime& loaded : LoadedRuntimes()) {
        const wchar_t* runtime = loaded.name;
        auto setLocale = ExportOf<SetLocaleFunction>(loaded.module, "setlocale");
        auto localeConv = ExportOf<LocaleConvFunction>(loaded.module, "localeconv");
        const char* name = setLocale ? setLocale(kLcAll, nullptr) : nullptr;
        if (!name) {
            continue;
        }
        char** conventions = localeConv ? localeConv() : nullptr;
        const char* point = conventions && conventions[0] ? conventions[0] : ".";
        state->locales.push_back({runtime, Wide(name), Wide(point)});
    }
}

ProcessState ReadProcessState() {
    ProcessState state;
    ReadLocales(&state);
    state.threadLocale = GetThreadLocale();
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (LCIDToLocaleName(state.threadLocale, name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
        state.threadLocaleName = name;
    }
    state.floatingPoint = ReadFloatingPoint();
    state.currentDirectory = ReadText(GetCurrentDirectoryW);
    state.dllDirectory = ReadText(GetDllDirectoryW);
    state.path = ReadPath();
    state.defaultDllSearch = DllSearch(0);
    state.userDllFolders = DllSearch(LOAD_LIBRARY_SEARCH_USER_DIRS);
    state.errorMode = GetErrorMode();
    for (int i = 0; i < 3; ++i) {
        state.standardHandles[i] = reinterpret_cast<uintptr_t>(GetStdHandle(kStandardHandles[i]));
    }
    state.console = GetConsoleWindow() != nullptr;
    state.timerResolution = TimerResolution();
    state.priorityClass = GetPriorityClass(GetCurrentProcess());
    DWORD_PTR processMask = 0, systemMask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
        state.affinity = processMask;
    }
    return state;
}

void PutBackLocales(const ProcessState& now) {
    for (const RuntimeLocale& locale : now.locales) {
        const RuntimeLocale* own = FindLocale(g_own, locale.runtime);
        const std::wstring wanted = own ? own->locale : L"C";
        if (locale.locale != wanted) {
            if (auto setLocale = Export<SetLocaleFunction>(locale.runtime.c_str(), "setlocale")) {
                setLocale(kLcAll, Narrow(wanted).c_str());
            }
        }
    }
    if (now.threadLocale != g_own.threadLocale) {
        SetThreadLocale(g_own.threadLocale);
    }
}

// timeEndPeriod takes back only the period a timeBeginPeriod asked for, and
// says which it was not: each period a plug-in can ask for is ended until
// the system says no (bounded, should it never).
void EndTimerPeriods() {
    auto endPeriod = Export<EndPeriodFunction>(L"winmm.dll", "timeEndPeriod");
    for (UINT period = 1; endPeriod && period <= 16; ++period) {
        for (int n = 0; n < 64 && endPeriod(period) == 0; ++n) {
        }
    }
}

void PutBackProcess(const ProcessState& now) {
    PutBackLocales(now);
    WriteFloatingPoint(g_own.floatingPoint);
    if (now.currentDirectory != g_own.currentDirectory) {
        SetCurrentDirectoryW(g_own.currentDirectory.c_str());
    }
    if (now.dllDirectory != g_own.dllDirectory) {
        SetDllDirectoryW(g_own.dllDirectory.empty() ? nullptr : g_own.dllDirectory.c_str());
    }
    if (now.path != g_own.path) {
        SetEnvironmentVariableW(L"PATH", g_own.path.c_str());
    }
    if (now.errorMode != g_own.errorMode) {
        SetErrorMode(g_own.errorMode);
    }
    if (now.console && !g_own.console) {
        FreeConsole();
    }
    for (int i = 0; i < 3; ++i) {
        if (now.standardHandles[i] != g_own.standardHandles[i]) {
            SetStdHandle(kStandardHandles[i], reinterpret_cast<HANDLE>(g_own.standardHandles[i]));
        }
    }
    if (now.timerResolution < g_own.timerResolution) {
        EndTimerPeriods();
    }
    if (now.priorityClass != g_own.priorityClass) {
        SetPriorityClass(GetCurrentProcess(), g_own.priorityClass);
    }
    if (now.affinity != g_own.affinity && g_own.affinity) {
        SetProcessAffinityMask(GetCurrentProcess(), static_cast<DWORD_PTR>(g_own.affinity));
    }
}

}  // namespace

void NoteServerState() {
    if (!g_noted) {
        g_own = ReadProcessState();
        g_scanThread = GetCurrentThreadId();
        g_noted = true;
    }
}

void TakeBackFromPlugins() {
    g_filterTaken = ReinstallCrashFilter() || g_filterTaken;
    // The controls are the scan thread's own; a test's second thread (its
    // audio, its window's edits) is ours only for the test and ends with it.
    if (!g_noted || GetCurrentThreadId() != g_scanThread) {
        return;
    }
    const FloatingPointState now = ReadFloatingPoint();
    if (FloatingPointChanged(g_own.floatingPoint, now)) {
        if (!g_floatingPointTaken) {
            g_floatingPointLeft = now;
            g_floatingPointTaken = true;
        }
        WriteFloatingPoint(g_own.floatingPoint);
    }
}

std::vector<StateChange> PutBackServerState() {
    if (!g_noted) {
        return {};
    }
    g_filterTaken = ReinstallCrashFilter() || g_filterTaken;
    ProcessState now = ReadProcessState();
    if (g_floatingPointTaken) {
        now.floatingPoint = g_floatingPointLeft;
    }
    now.crashFilterReplaced = g_filterTaken;
    g_floatingPointTaken = false;
    g_filterTaken = false;
    std::vector<StateChange> changes = CompareProcessState(g_own, now);
    if (!changes.empty()) {
        PutBackProcess(now);
        now.defaultDllSearch = DllSearch(0);
        now.userDllFolders = DllSearch(LOAD_LIBRARY_SEARCH_USER_DIRS);
    }
    StateChange search;
    if (CompareDllSearch(g_own, now, &search)) {
        changes.push_back(search);
    }
    return changes;
}
