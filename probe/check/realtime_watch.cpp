#include "probe/check/realtime_watch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// What is watched, by the name it is imported under. Every argument is
// passed as one machine word, which holds for all of them; the
// convention matters for the 32-bit build, where WINAPI callees pop their
// arguments.
struct Watched {
    const char* name;
    RealtimeKind kind;
    int args;
    bool winapi;
};

const Watched kWatched[] = {
    // The C runtimes' heap, and operator new and delete as MSVC exports them.
    {"malloc", RealtimeKind::kAllocation, 1, false},
    {"calloc", RealtimeKind::kAllocation, 2, false},
    {"realloc", RealtimeKind::kAllocation, 2, false},
    {"free", RealtimeKind::kAllocation, 1, false},
    {"_aligned_malloc", RealtimeKind::kAllocation, 2, false},
    {"_aligned_realloc", RealtimeKind::kAllocation, 3, false},
    {"_aligned_free", RealtimeKind::kAllocation, 1, false},
    {"??2@YAPEAX_K@Z", RealtimeKind::kAllocation, 1, false},
    {"??_U@YAPEAX_K@Z", RealtimeKind::kAllocation, 1, false},
    {"??3@YAXPEAX@Z", RealtimeKind::kAllocation, 1, false},
    {"??_V@YAXPEAX@Z", RealtimeKind::kAllocation, 1, false},
    {"??3@YAXPEAX_K@Z", RealtimeKind::kAllocation, 2, false},
    {"??2@YAPAXI@Z", RealtimeKind::kAllocation, 1, false},
    {"??_U@YAPAXI@Z", RealtimeKind::kAllocation, 1, false},
    {"??3@YAXPAX@Z", RealtimeKind::kAllocation, 1, false},
    {"??_V@YAXPAX@Z", RealtimeKind::kAllocation, 1, false},
    {"??3@YAXPAXI@Z", RealtimeKind::kAllocation, 2, false},
    // The system's heaps and pages.
    {"HeapAlloc", RealtimeKind::kAllocation, 3, true},
    {"HeapReAlloc", RealtimeKind::kAllocation, 4, true},
    {"HeapFree", RealtimeKind::kAllocation, 3, true},
    {"LocalAlloc", RealtimeKind::kAllocation, 2, true},
    {"GlobalAlloc", RealtimeKind::kAllocation, 2, true},
    {"VirtualAlloc", RealtimeKind::kAllocation, 4, true},
    {"VirtualFree", RealtimeKind::kAllocation, 3, true},
    // Waits and locks that can block.
    {"WaitForSingleObject", RealtimeKind::kWait, 2, true},
    {"WaitForSingleObjectEx", RealtimeKind::kWait, 3, true},
    {"WaitForMultipleObjects", RealtimeKind::kWait, 4, true},
    {"WaitForMultipleObjectsEx", RealtimeKind::kWait, 5, true},
    {"Sleep", RealtimeKind::kWait, 1, true},
    {"SleepEx", RealtimeKind::kWait, 2, true},
    {"EnterCriticalSection", RealtimeKind::kWait, 1, true},
    {"AcquireSRWLockExclusive", RealtimeKind::kWait, 1, true},
    {"AcquireSRWLockShared", RealtimeKind::kWait, 1, true},
    {"SleepConditionVariableCS", RealtimeKind::kWait, 3, true},
    {"SleepConditionVariableSRW", RealtimeKind::kWait, 4, true},
    // Files and the registry.
    {"CreateFileA", RealtimeKind::kFile, 7, true},
    {"CreateFileW", RealtimeKind::kFile, 7, true},
    {"ReadFile", RealtimeKind::kFile, 5, true},
    {"WriteFile", RealtimeKind::kFile, 5, true},
    {"RegOpenKeyExA", RealtimeKind::kFile, 5, true},
    {"RegOpenKeyExW", RealtimeKind::kFile, 5, true},
    {"RegQueryValueExA", RealtimeKind::kFile, 6, true},
    {"RegQueryValueExW", RealtimeKind::kFile, 6, true},
    {"RegSetValueExA", RealtimeKind::kFile, 6, true},
    {"RegSetValueExW", RealtimeKind::kFile, 6, true},
    {"RegCreateKeyExA", RealtimeKind::kFile, 9, true},
    {"RegCreateKeyExW", RealtimeKind::kFile, 9, true},
    // Window messages, which wait for another thread's message loop.
    {"SendMessageA", RealtimeKind::kMessage, 4, true},
    {"SendMessageW", RealtimeKind::kMessage, 4, true},
    {"SendMessageTimeoutA", RealtimeKind::kMessage, 7, true},
    {"SendMessageTimeoutW", RealtimeKind::kMessage, 7, true},
    {"PostMessageA", RealtimeKind::kMessage, 4, true},
    {"PostMessageW", RealtimeKind::kMessage, 4, true},
};

// One hook per slot of a family (a convention and an argument count); each
// slot remembers the function it stands in front of.
constexpr int kMostArgs = 9;
constexpr int kFamilies = 2 * kMostArgs;  // WINAPI 1..9, then __cdecl 1..9
constexpr int kSlots = 32;

struct Slot {
    void* original;
    const Watched* watched;
    char from[64];
    bool used;
    int firstBlock;
    int firstCount;
    int blocks;
    int lastBlock;
    int order;  // when first made, for the report's order
};

Slot g_slots[kFamilies][kSlots];
// The watch: one thread, one block at a time; only that thread's calls
// touch what follows, so none of it needs a lock.
DWORD g_thread = 0;
bool g_watching = false;
int g_block = 0;
int g_depth = 0;
int g_made = 0;
bool g_active = false;

bool Enter(int family, int slot) {
    if (GetCurrentThreadId() != g_thread) {
        return false;
    }
    if (g_watching && g_depth == 0) {
        Slot& s = g_slots[family][slot];
        if (s.blocks == 0) {
            s.firstBlock = g_block;
            s.order = ++g_made;
        }
        if (s.lastBlock != g_block) {
            s.lastBlock = g_block;
            ++s.blocks;
        }
        s.firstCount += s.firstBlock == g_block;
    }
    ++g_depth;
    return true;
}

void Leave(bool entered) {
    if (entered) {
        --g_depth;
    }
}

template <size_t, typename T>
using Repeat = T;

template <int F, int S, typename Indices>
struct Hook;

template <int F, int S, size_t... I>
struct Hook<F, S, std::index_sequence<I...>> {
    static uintptr_t WINAPI Winapi(Repeat<I, uintptr_t>... args) {
        const bool entered = Enter(F, S);
        const uintptr_t result = reinterpret_cast<uintptr_t(WINAPI*)(Repeat<I, uintptr_t>...)>(
            g_slots[F][S].original)(args...);
        Leave(entered);
        return result;
    }
    static uintptr_t __cdecl Cdecl(Repeat<I, uintptr_t>... args) {
        const bool entered = Enter(F, S);
        const uintptr_t result = reinterpret_cast<uintptr_t(__cdecl*)(Repeat<I, uintptr_t>...)>(
            g_slots[F][S].original)(args...);
        Leave(entered);
        return result;
    }
};

template <int F, size_t... S>
void FillFamily(void** table, std::index_sequence<S...>) {
    constexpr bool kWinapi = F < kMostArgs;
    constexpr size_t kArgs = (F % kMostArgs) + 1;
    if constexpr (kWinapi) {
        ((table[S] = reinterpret_cast<void*>(
              &Hook<F, static_cast<int>(S), std::make_index_sequence<kArgs>>::Winapi)),
         ...);
    } else {
        ((table[S] = reinterpret_cast<void*>(
              &Hook<F, static_cast<int>(S), std::make_index_sequence<kArgs>>::Cdecl)),
         ...);
    }
}

template <size_t... F>
void FillAll(void* (*table)[kSlots], std::index_sequence<F...>) {
    (FillFamily<static_cast<int>(F)>(table[F], std::make_index_sequence<kSlots>()), ...);
}

void* HookAt(int family, int slot) {
    static void* table[kFamilies][kSlots];
    static bool filled = false;
    if (!filled) {
        FillAll(table, std::make_index_sequence<kFamilies>());
        filled = true;
    }
    return table[family][slot];
}

const Watched* FindWatched(const char* name) {
    for (const Watched& w : kWatched) {
        if (strcmp(w.name, name) == 0) {
            return &w;
        }
    }
    return nullptr;
}

// The C runtimes a plug-in may bring or share, by the names they load under.
bool IsRuntime(const char* dll) {
    static const char* const kPrefixes[] = {"msvcr", "msvcp", "ucrtbase", "vcruntime"};
    for (const char* prefix : kPrefixes) {
        if (_strnicmp(dll, prefix, strlen(prefix)) == 0) {
            return _stricmp(dll, "msvcrt.dll") != 0;  // the server's own
        }
    }
    return false;
}

template <typename T>
T* At(HMODULE module, DWORD rva) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

const IMAGE_DATA_DIRECTORY* ImportDirectory(HMODULE module) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return nullptr;
    }
    const auto* nt = At<const IMAGE_NT_HEADERS>(module, dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) {
        return nullptr;
    }
    const IMAGE_DATA_DIRECTORY* directory =
        &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    return directory->VirtualAddress && directory->Size ? directory : nullptr;
}

}  // namespace

CRealtimeWatch::CRealtimeWatch(HMODULE module) {
    if (g_active) {
        return;
    }
    g_active = active_ = true;
    memset(g_slots, 0, sizeof(g_slots));
    g_made = 0;
    g_thread = GetCurrentThreadId();
    HookImports(module, false);
}

CRealtimeWatch::~CRealtimeWatch() {
    // Backwards: an entry hooked twice gets its first original last.
    for (auto patch = patches_.rbegin(); patch != patches_.rend(); ++patch) {
        DWORD old = 0;
        if (VirtualProtect(patch->entry, sizeof(void*), PAGE_READWRITE, &old)) {
            *patch->entry = patch->original;
            VirtualProtect(patch->entry, sizeof(void*), old, &old);
        }
    }
    if (active_) {
        g_watching = false;
        g_thread = 0;
        g_active = false;
    }
}

void CRealtimeWatch::HookImports(HMODULE module, bool runtime) {
    const IMAGE_DATA_DIRECTORY* directory = ImportDirectory(module);
    if (!directory) {
        return;
    }
    for (auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(module, directory->VirtualAddress); d->Name; ++d) {
        const char* dll = At<const char>(module, d->Name);
        // The runtime it imports, once; the universal one also through the
        // API set names it is imported under.
        const bool apiSet = _strnicmp(dll, "api-ms-win-crt-", 15) == 0;
        if (!runtime && (apiSet || IsRuntime(dll))) {
            HMODULE loaded = GetModuleHandleA(apiSet ? "ucrtbase.dll" : dll);
            if (loaded && loaded != module &&
                std::find(runtimes_.begin(), runtimes_.end(), loaded) == runtimes_.end()) {
                runtimes_.push_back(loaded);
                HookImports(loaded, true);
            }
        }
        if (!d->OriginalFirstThunk) {
            continue;  // bound without names: nothing tells which entry is which
        }
        auto* names = At<IMAGE_THUNK_DATA>(module, d->OriginalFirstThunk);
        auto* entries = At<IMAGE_THUNK_DATA>(module, d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++entries) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                At<const IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
            const Watched* watched = FindWatched(reinterpret_cast<const char*>(byName->Name));
            if (!watched) {
                continue;
            }
            const int family = (watched->winapi ? 0 : kMostArgs) + watched->args - 1;
            int slot = 0;
            while (slot < kSlots && g_slots[family][slot].used) {
                ++slot;
            }
            if (slot == kSlots) {
                continue;
            }
            void** entry = reinterpret_cast<void**>(&entries->u1.Function);
            Slot& s = g_slots[family][slot];
            s.used = true;
            s.original = *entry;
            s.watched = watched;
            const char* from = runtime ? "" : dll;
            if (runtime) {
                GetModuleFileNameA(module, s.from, sizeof(s.from));
                const char* slash = strrchr(s.from, '\\');
                from = slash ? slash + 1 : s.from;
            }
            memmove(s.from, from, strnlen(from, sizeof(s.from) - 1));
            s.from[strnlen(from, sizeof(s.from) - 1)] = 0;
            DWORD old = 0;
            if (!VirtualProtect(entry, sizeof(void*), PAGE_READWRITE, &old)) {
                s.used = false;
                continue;
            }
            *entry = HookAt(family, slot);
            VirtualProtect(entry, sizeof(void*), old, &old);
            patches_.push_back({entry, s.original});
        }
    }
}

void CRealtimeWatch::BeginBlock(int block) {
    if (active_) {
        g_block = block;
        g_watching = true;
    }
}

void CRealtimeWatch::EndBlock() {
    g_watching = false;
}

std::vector<RealtimeCall> CRealtimeWatch::Calls() const {
    std::vector<RealtimeCall> calls;
    if (!active_) {
        return calls;
    }
    for (int order = 1; order <= g_made; ++order) {
        for (const auto& family : g_slots) {
            for (const Slot& s : family) {
                if (s.used && s.blocks > 0 && s.order == order) {
                    calls.push_back({s.watched->kind, s.watched->name, s.from, s.firstBlock,
                                     s.firstCount, s.blocks});
                }
            }
        }
    }
    return calls;
}
