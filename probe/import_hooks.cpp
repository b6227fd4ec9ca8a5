/*
 * Sends named entries of a module's import table, and of the C runtimes it imports, through
 * trampolines that report every call to an observer. The trampolines are built at compile time,
 * one for each slot of 18 families (a calling convention and 1 to 9 arguments) × 32 slots. Each
 * finds its original and its observer in its own global slot. HookModule matches import names
 * against the given list, takes a free slot of the matching family, fills it and patches the
 * entry. The destructor restores the entries in reverse and frees their slots.
 */
#include "probe/import_hooks.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// One hook function per slot of a family (a convention and an argument
// count); each slot remembers the function it stands in front of and who
// watches it. Slots are taken and given back on the scan thread only.
constexpr int kMostArgs = 9;
// For example, __cdecl with 3 arguments is family 9 + 3 - 1 = 11.
constexpr int kFamilies = 2 * kMostArgs;  // WINAPI 1..9, then __cdecl 1..9
constexpr int kSlots = 32;

struct Slot {
    // original and observer are volatile: the scan thread writes them while other threads may be
    // calling through the trampoline.
    void* volatile original;
    CImportObserver* volatile observer;
    const HookedImport* import;
    // The index of this hook in its owner's hooks_, handed to the observer.
    int hook;
    bool used;
};

Slot g_slots[kFamilies][kSlots];

// Maps each index of a pack to T, so N indices give N uintptr_t parameters.
template <size_t, typename T>
using Repeat = T;

template <typename Function, typename... Args>
uintptr_t CallObserved(const Slot& slot, Args... args) {
    // The slot's fields are read once, before the call; Before's answer is handed on to After.
    CImportObserver* observer = slot.observer;
    const int hook = slot.hook;
    const HookedImport* import = slot.import;
    const bool before = observer && observer->Before(hook);
    const uintptr_t result = reinterpret_cast<Function>(slot.original)(args...);
    if (observer) {
        // The original's last error is taken before the observer runs and set again after it, so
        // the caller sees the original's error.
        const DWORD error = GetLastError();
        const uintptr_t list[] = {args...};
        observer->After(hook, *import, before, list, result, error);
        SetLastError(error);
    }
    return result;
}

template <int F, int S, typename Indices>
struct Trampoline;

template <int F, int S, size_t... I>
struct Trampoline<F, S, std::index_sequence<I...>> {
    // Each F, S pair is a separate function with its slot fixed at compile time; this is how a
    // trampoline finds its slot without any context argument.
    static uintptr_t WINAPI Winapi(Repeat<I, uintptr_t>... args) {
        return CallObserved<uintptr_t(WINAPI*)(Repeat<I, uintptr_t>...)>(g_slots[F][S], args...);
    }
    static uintptr_t __cdecl Cdecl(Repeat<I, uintptr_t>... args) {
        return CallObserved<uintptr_t(__cdecl*)(Repeat<I, uintptr_t>...)>(g_slots[F][S], args...);
    }
};

template <int F, size_t... S>
void FillFamily(void** table, std::index_sequence<S...>) {
    constexpr bool kWinapi = F < kMostArgs;
    // For example, F = 11 gives __cdecl with 11 % 9 + 1 = 3 arguments.
    constexpr size_t kArgs = (F % kMostArgs) + 1;
    if constexpr (kWinapi) {
        ((table[S] = reinterpret_cast<void*>(
              &Trampoline<F, static_cast<int>(S), std::make_index_sequence<kArgs>>::Winapi)),
         ...);
    } else {
        ((table[S] = reinterpret_cast<void*>(
              &Trampoline<F, static_cast<int>(S), std::make_index_sequence<kArgs>>::Cdecl)),
         ...);
    }
}

template <size_t... F>
void FillAll(void* (*table)[kSlots], std::index_sequence<F...>) {
    (FillFamily<static_cast<int>(F)>(table[F], std::make_index_sequence<kSlots>()), ...);
}

// The entry at [family][slot] is the trampoline bound to g_slots[family][slot].
void* TrampolineAt(int family, int slot) {
    static void* table[kFamilies][kSlots];
    static bool filled = false;
    if (!filled) {
        FillAll(table, std::make_index_sequence<kFamilies>());
        filled = true;
    }
    return table[family][slot];
}

// The C runtimes a plug-in may bring or share, by the names they load under.
bool IsRuntime(const char* dll) {
    static const char* const kPrefixes[] = {"msvcr", "msvcp", "ucrtbase", "vcruntime"};
    for (const char* prefix : kPrefixes) {
        // Matched case-insensitively; msvcrt.dll also matches "msvcr" but is excluded.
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
    // Null for a module without the DOS or NT signature, or with an empty import directory.
    return directory->VirtualAddress && directory->Size ? directory : nullptr;
}

void CopyName(char* out, size_t room, const char* name) {
    // Truncates to room - 1 bytes and always terminates, so room must be at least 1.
    const size_t length = strnlen(name, room - 1);
    memmove(out, name, length);
    out[length] = 0;
}

bool Patch(void** entry, void* value) {
    DWORD old = 0;
    if (!VirtualProtect(entry, sizeof(void*), PAGE_READWRITE, &old)) {
        return false;
    }
    *entry = value;
    // The old protection is restored, but a failure to restore it is not reported.
    VirtualProtect(entry, sizeof(void*), old, &old);
    return true;
}

}  // namespace

CImportHooks::CImportHooks(HMODULE module, const HookedImport* imports, size_t count,
                           CImportObserver* observer)
    : imports_(imports), count_(count), observer_(observer) {
    HookModule(module, false);
}

CImportHooks::~CImportHooks() {
    // Backwards: an entry hooked twice gets its first original last.
    for (auto hook = hooks_.rbegin(); hook != hooks_.rend(); ++hook) {
        // Reversed order matters: the last write to an entry hooked twice leaves the first hook's
        // original in place.
        Patch(hook->entry, hook->original);
        // The original stays: a call already inside the trampoline still
        // needs it. Nobody watches any more.
        Slot& slot = g_slots[hook->family][hook->slot];
        slot.observer = nullptr;
        slot.used = false;
    }
}

void CImportHooks::HookModule(HMODULE module, bool runtime) {
    const IMAGE_DATA_DIRECTORY* directory = ImportDirectory(module);
    if (!directory) {
        return;
    }
    // The descriptor list ends at an entry whose Name is 0.
    for (auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(module, directory->VirtualAddress); d->Name; ++d) {
        const char* dll = At<const char>(module, d->Name);
        // The runtime it imports, once; the universal one also through the
        // API set names it is imported under.
        const bool apiSet = _strnicmp(dll, "api-ms-win-crt-", 15) == 0;
        // A runtime's own imports are hooked without following its runtimes again, and each
        // runtime module is hooked at most once.
        if (!runtime && (apiSet || IsRuntime(dll))) {
            HMODULE loaded = GetModuleHandleA(apiSet ? "ucrtbase.dll" : dll);
            if (loaded && loaded != module &&
                std::find(runtimes_.begin(), runtimes_.end(), loaded) == runtimes_.end()) {
                runtimes_.push_back(loaded);
                HookModule(loaded, true);
            }
        }
        if (!d->OriginalFirstThunk) {
            continue;  // bound without names: nothing tells which entry is which
        }
        auto* names = At<IMAGE_THUNK_DATA>(module, d->OriginalFirstThunk);
        auto* entries = At<IMAGE_THUNK_DATA>(module, d->FirstThunk);
        // The names list and the address list run in parallel and end at a zero entry.
        for (; names->u1.AddressOfData; ++names, ++entries) {
            // An ordinal-only import has no name to match, so it is left alone.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                At<const IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
            const char* name = reinterpret_cast<const char*>(byName->Name);
            const HookedImport* import =
                std::find_if(imports_, imports_ + count_,
                             [&](const HookedImport& i) { return !strcmp(i.name, name); });
            if (import == imports_ + count_) {
                continue;
            }
            const int family = (import->winapi ? 0 : kMostArgs) + import->args - 1;
            int slot = 0;
            // The first free slot of the family is taken; with all 32 in use the import stays
            // unhooked.
            while (slot < kSlots && g_slots[family][slot].used) {
                ++slot;
            }
            if (slot == kSlots) {
                continue;
            }
            void** entry = reinterpret_cast<void**>(&entries->u1.Function);
            Hook hook = {entry, *entry, import, family, slot, {}};
            // from names the module the call leads into: a runtime's own file name, or otherwise
            // the DLL name as imported.
            if (runtime) {
                char path[MAX_PATH] = {};
                GetModuleFileNameA(module, path, sizeof(path));
                const char* slash = strrchr(path, '\\');
                CopyName(hook.from, sizeof(hook.from), slash ? slash + 1 : path);
            } else {
                CopyName(hook.from, sizeof(hook.from), dll);
            }
            // The slot is filled before patching, so the first call through the trampoline already
            // finds its original and its observer.
            Slot& s = g_slots[family][slot];
            s.original = hook.original;
            s.import = import;
            // This equals the position the hook will take in hooks_ once it is pushed.
            s.hook = static_cast<int>(hooks_.size());
            s.observer = observer_;
            s.used = true;
            // If the entry cannot be written, the slot is freed and nothing is recorded.
            if (!Patch(entry, TrampolineAt(family, slot))) {
                s.observer = nullptr;
                s.used = false;
                continue;
            }
            hooks_.push_back(hook);
        }
    }
}
