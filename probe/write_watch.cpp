#include "probe/write_watch.h"

#include <cwchar>
#include <iterator>

#include "crash/plugin_step.h"
#include "foundation/text.h"
#include "protocol/wire.h"

namespace {

enum WriteCall { kFileW, kFileA, kKeyW, kKeyA, kValueW, kValueA };

const HookedImport kWrites[] = {
    {"CreateFileW", 7, true, kFileW},     {"CreateFileA", 7, true, kFileA},
    {"RegCreateKeyExW", 9, true, kKeyW},  {"RegCreateKeyExA", 9, true, kKeyA},
    {"RegSetValueExW", 6, true, kValueW}, {"RegSetValueExA", 6, true, kValueA},
};

// The access rights that write: an open asking for none of them is no write.
constexpr DWORD kWriteAccess =
    GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;

// The path, written by whichever thread was refused last; the crash path
// reads it as it is (a torn text at worst, never a wait).
wchar_t g_denied[wire::kCrashNoteTextRoom];
volatile LONG g_lock = 0;

class CDeniedLock {
  public:
    CDeniedLock() {
        while (InterlockedExchange(&g_lock, 1)) {
            Sleep(0);
        }
    }
    ~CDeniedLock() { InterlockedExchange(&g_lock, 0); }
    CDeniedLock(const CDeniedLock&) = delete;
    CDeniedLock& operator=(const CDeniedLock&) = delete;
};

// Appends text (UTF-16, or the ANSI code page's) at *used, cut to the room.
void Put(size_t* used, const wchar_t* text) {
    for (; text && *text && *used + 1 < wire::kCrashNoteTextRoom; ++text) {
        g_denied[(*used)++] = *text;
    }
    g_denied[*used] = 0;
}

void PutAnsi(size_t* used, const char* text) {
    if (!text) {
        return;
    }
    const int room = static_cast<int>(wire::kCrashNoteTextRoom - 1 - *used);
    const int wrote = MultiByteToWideChar(CP_ACP, 0, text, -1, g_denied + *used, room);
    *used += wrote > 0 ? static_cast<size_t>(wrote - 1) : 0;
    g_denied[*used] = 0;
}

// A key's name as regedit shows it: the predefined roots by name, another
// key by the name the system keeps for it (NtQueryKey, looked up at run
// time as ntdll's own).
void PutKeyName(size_t* used, HKEY key) {
    const struct {
        HKEY key;
        const wchar_t* name;
    } kRoots[] = {{HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT"},
                  {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"},
                  {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"},
                  {HKEY_USERS, L"HKEY_USERS"}};
    for (const auto& root : kRoots) {
        if (key == root.key) {
            Put(used, root.name);
            return;
        }
    }
    using QueryKey = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryKey>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    constexpr int kKeyNameInformation = 3;
    struct {
        ULONG length;
        wchar_t name[1024];
    } info = {};
    ULONG size = 0;
    if (!query ||
        query(key, kKeyNameInformation, &info, sizeof(info) - sizeof(wchar_t), &size) < 0) {
        Put(used, L"a registry key");
        return;
    }
    info.name[info.length / sizeof(wchar_t)] = 0;
    const wchar_t* name = info.name;
    const struct {
        const wchar_t* prefix;
        const wchar_t* root;
    } kPrefixes[] = {{L"\\REGISTRY\\MACHINE", L"HKEY_LOCAL_MACHINE"},
                     {L"\\REGISTRY\\USER", L"HKEY_USERS"}};
    for (const auto& prefix : kPrefixes) {
        const size_t length = wcslen(prefix.prefix);
        if (_wcsnicmp(name, prefix.prefix, length) == 0) {
            Put(used, prefix.root);
            name += length;
            break;
        }
    }
    Put(used, name);
}

// Notes the write that call was refused: the file, or the key and value.
void NoteDenied(int call, const uintptr_t* args) {
    CDeniedLock lock;
    size_t used = 0;
    switch (call) {
        case kFileW:
            Put(&used, reinterpret_cast<const wchar_t*>(args[0]));
            break;
        case kFileA:
            PutAnsi(&used, reinterpret_cast<const char*>(args[0]));
            break;
        case kKeyW:
        case kKeyA:
        case kValueW:
        case kValueA: {
            PutKeyName(&used, reinterpret_cast<HKEY>(args[0]));
            Put(&used, L"\\");
            const bool value = call == kValueW || call == kValueA;
            const bool empty =
                args[1] == 0 ||
                (call == kKeyW || call == kValueW ? *reinterpret_cast<const wchar_t*>(args[1]) == 0
                                                  : *reinterpret_cast<const char*>(args[1]) == 0);
            if (value && empty) {
                Put(&used, L"(Default)");
            } else if (call == kKeyW || call == kValueW) {
                Put(&used, reinterpret_cast<const wchar_t*>(args[1]));
            } else {
                PutAnsi(&used, reinterpret_cast<const char*>(args[1]));
            }
            break;
        }
        default:
            break;
    }
}

// Whether the call was a write the system refused with access denied.
bool RefusedWrite(int call, const uintptr_t* args, uintptr_t result, DWORD lastError) {
    if (call == kFileW || call == kFileA) {
        return reinterpret_cast<HANDLE>(result) == INVALID_HANDLE_VALUE &&
               lastError == ERROR_ACCESS_DENIED && (static_cast<DWORD>(args[1]) & kWriteAccess);
    }
    // LSTATUS is 32 bits: what lies above them in the register is not its.
    return static_cast<LONG>(static_cast<uint32_t>(result)) == ERROR_ACCESS_DENIED;
}

}  // namespace

CWriteWatch::CWriteWatch(HMODULE module) {
    ForgetDeniedWrite();
    SetPluginDeniedWrite(g_denied);
    hooks_ = std::make_unique<CImportHooks>(module, kWrites, std::size(kWrites),
                                            static_cast<CImportObserver*>(this));
}

CWriteWatch::~CWriteWatch() = default;

bool CWriteWatch::Before(int) {
    return true;
}

void CWriteWatch::After(int, const HookedImport& import, bool, const uintptr_t* args,
                        uintptr_t result, DWORD lastError) {
    if (RefusedWrite(import.tag, args, result, lastError)) {
        NoteDenied(import.tag, args);
    }
}

void ForgetDeniedWrite() {
    CDeniedLock lock;
    g_denied[0] = 0;
}

CCountedStringW DeniedWriteWords() {
    CDeniedLock lock;
    if (g_denied[0] == 0) {
        return CCountedStringW();
    }
    return Format(L" (access denied while writing %s)", g_denied);
}
