#include "crash/thread_owners.h"

#include <cwchar>

namespace {

// Requests are kept by generation in a small ring: an owner is always the
// current request or one shortly before it.
constexpr LONG kRequestRing = 8;
wchar_t g_requests[kRequestRing][wire::kCrashNoteTextRoom];
volatile LONG g_generation = 0;  // 0: no request yet, threads of the system
volatile LONG g_inRequest = 0;
// Both as the fault found them, once the crash path has frozen them.
volatile LONG g_frozenGeneration = -1;
volatile LONG g_frozenInRequest = 0;
DWORD g_scanThreadId = 0;

struct ThreadRecord {
    volatile LONG threadId;  // 0: a free slot
    LONG generation;
    ULONG_PTR start;
    bool inRuntime;  // it started in a C runtime's thread start (_beginthreadex)
};

// Plug-in images by the request that loaded or used them, newest last.
struct LibraryImage {
    LONG generation;
    LONG firstGeneration;  // the request that loaded it, before those that reused it
    ULONG_PTR base;
    ULONG_PTR size;
    volatile LONG freed;
};
constexpr LONG kImageRoom = 16;
LibraryImage g_images[kImageRoom];
volatile LONG g_imageCount = 0;
// The generation whose freed library a late thread started in; 0: none.
volatile LONG g_lateLeftover = 0;
// Threads that ended normally give their slot back; this many may live at once.
constexpr LONG kThreadRoom = 4096;
ThreadRecord g_threads[kThreadRoom];

using QueryThreadFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kThreadQuerySetWin32StartAddress = 9;
QueryThreadFn g_queryThread = nullptr;

ULONG_PTR StartAddressOf(HANDLE thread) {
    ULONG_PTR start = 0;
    if (!g_queryThread || g_queryThread(thread, kThreadQuerySetWin32StartAddress, &start,
                                        sizeof(start), nullptr) != 0) {
        return 0;
    }
    return start;
}

// The newest image that holds the address, or null.
const LibraryImage* ImageAt(ULONG_PTR address) {
    LONG count = g_imageCount;
    for (LONG i = count - 1; i >= 0 && i >= count - kImageRoom; --i) {
        const LibraryImage& image = g_images[i % kImageRoom];
        if (address - image.base < image.size) {
            return &image;
        }
    }
    return nullptr;
}

ULONG_PTR ImageSize(HMODULE module) {
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(module) +
                                                         dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

// Whether the address lies in a C runtime's image: a thread that starts
// there was asked for through _beginthreadex (MSVC's std::thread, MinGW's
// pthreads), and whose it is shows only in when it was made. The loader
// lock this thread holds in its start callback is taken again, as it may be.
bool InRuntime(ULONG_PTR address) {
    HMODULE module = nullptr;
    if (!address || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        reinterpret_cast<LPCWSTR>(address), &module)) {
        return false;
    }
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    const wchar_t* name = path + length;
    while (name > path && name[-1] != L'\\' && name[-1] != L'/') {
        --name;
    }
    static const wchar_t* const kRuntimes[] = {L"msvcr", L"msvcp", L"vcruntime", L"ucrtbase",
                                               L"libwinpthread"};
    for (const wchar_t* runtime : kRuntimes) {
        if (_wcsnicmp(name, runtime, wcslen(runtime)) == 0) {
            return true;
        }
    }
    return false;
}

void RecordThreadStart() {
    DWORD self = GetCurrentThreadId();
    ULONG_PTR start = StartAddressOf(GetCurrentThread());
    const bool inRuntime = InRuntime(start);
    LONG generation = g_generation;
    if (const LibraryImage* image = start ? ImageAt(start) : nullptr) {
        generation = image->generation;
        if (image->freed) {
            InterlockedExchange(&g_lateLeftover, generation);
        }
    }
    for (LONG i = 0; i < kThreadRoom; ++i) {
        ThreadRecord& record = g_threads[i];
        if (InterlockedCompareExchange(&record.threadId, -1, 0) == 0) {
            record.generation = generation;
            record.start = start;
            record.inRuntime = inRuntime;
            InterlockedExchange(&record.threadId, static_cast<LONG>(self));
            return;
        }
    }
}

void ForgetThread(DWORD threadId) {
    for (ThreadRecord& record : g_threads) {
        if (record.threadId == static_cast<LONG>(threadId)) {
            InterlockedExchange(&record.threadId, 0);
        }
    }
}

const ThreadRecord* FindThread(DWORD threadId) {
    for (const ThreadRecord& record : g_threads) {
        if (record.threadId == static_cast<LONG>(threadId)) {
            return &record;
        }
    }
    return nullptr;
}

// Copies text up to its end or the stop character, cut to the room.
void CopyText(wchar_t* out, const wchar_t* text, size_t room = wire::kCrashNoteTextRoom,
              wchar_t stop = 0) {
    size_t i = 0;
    for (; text[i] && text[i] != stop && i + 1 < room; ++i) {
        out[i] = text[i];
    }
    out[i] = 0;
}

const wchar_t* RequestOf(LONG generation) {
    return g_requests[generation % kRequestRing];
}

void NTAPI OnThreadEvent(void*, DWORD reason, void*) {
    if (reason == DLL_THREAD_ATTACH) {
        RecordThreadStart();
    } else if (reason == DLL_THREAD_DETACH) {
        ForgetThread(GetCurrentThreadId());
    }
}

}  // namespace

// The loader calls every callback in this section for each thread that
// starts or ends normally (a thread the system kills never says goodbye).
extern "C" __attribute__((section(".CRT$XLV"), used))
const PIMAGE_TLS_CALLBACK vsm_thread_owner_callback = OnThreadEvent;

void RecordScanThread() {
    g_scanThreadId = GetCurrentThreadId();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    g_queryThread = ntdll ? reinterpret_cast<QueryThreadFn>(reinterpret_cast<void*>(
                                GetProcAddress(ntdll, "NtQueryInformationThread")))
                          : nullptr;
}

DWORD ScanThreadId() {
    return g_scanThreadId;
}

void BeginOwnedRequest(const wchar_t* request) {
    LONG next = g_generation + 1;
    CopyText(g_requests[next % kRequestRing], request ? request : L"");
    InterlockedExchange(&g_generation, next);
    InterlockedExchange(&g_inRequest, 1);
}

void EndOwnedRequest() {
    InterlockedExchange(&g_inRequest, 0);
}

void RecordLibraryImage(HMODULE module) {
    LONG slot = g_imageCount;
    // Reused while still loaded: it keeps the request that loaded it.
    const LibraryImage* loaded = ImageAt(reinterpret_cast<ULONG_PTR>(module));
    const LONG first =
        loaded && loaded->base == reinterpret_cast<ULONG_PTR>(module) && !loaded->freed
            ? loaded->firstGeneration
            : g_generation;
    LibraryImage& image = g_images[slot % kImageRoom];
    image.generation = g_generation;
    image.firstGeneration = first;
    image.base = reinterpret_cast<ULONG_PTR>(module);
    image.size = ImageSize(module);
    image.freed = 0;
    InterlockedExchange(&g_imageCount, slot + 1);
}

void MarkLibraryFreed(HMODULE module) {
    for (LibraryImage& image : g_images) {
        if (image.base == reinterpret_cast<ULONG_PTR>(module)) {
            InterlockedExchange(&image.freed, 1);
        }
    }
}

bool TakeLateLeftover(wchar_t* request, size_t room) {
    LONG generation = InterlockedExchange(&g_lateLeftover, 0);
    if (generation == 0 || room == 0 || g_generation - generation >= kRequestRing) {
        return false;
    }
    CopyText(request, RequestOf(generation), room, L'>');  // the library, without a member
    return true;
}

int CountThreadsStartedIn(HMODULE module) {
    // The image may be gone: its size is the one recorded while it was loaded.
    const ULONG_PTR base = reinterpret_cast<ULONG_PTR>(module);
    const LibraryImage* image = ImageAt(base);
    if (!image || image->base != base) {
        return 0;
    }
    const ULONG_PTR size = image->size;
    const LONG first = image->firstGeneration;
    int running = 0;
    for (ThreadRecord& record : g_threads) {
        LONG id = record.threadId;
        const bool itsOwn = record.start - base < size ||
                            (record.inRuntime && record.generation >= first && first > 0);
        if (id <= 0 || !itsOwn) {
            continue;
        }
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
        bool alive = thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
        if (thread) {
            CloseHandle(thread);
        }
        if (alive) {
            ++running;
        } else {
            // Ended without saying goodbye: killed, or ended by the system.
            InterlockedCompareExchange(&record.threadId, 0, id);
        }
    }
    return running;
}

void FreezeCurrentRequest() {
    g_frozenInRequest = g_inRequest;
    g_frozenGeneration = g_generation;
}

void DescribeThreadOwner(DWORD threadId, wire::CrashNote* note) {
    note->crashThreadId = threadId;
    const bool frozen = g_frozenGeneration >= 0;
    LONG current = frozen ? g_frozenGeneration : g_generation;
    if ((frozen ? g_frozenInRequest : g_inRequest) && current > 0) {
        CopyText(note->currentRequest, RequestOf(current));
    }
    LONG owner = 0;
    if (threadId == g_scanThreadId) {
        note->onScanThread = 1;
        owner = current;
    } else if (const ThreadRecord* record = FindThread(threadId)) {
        owner = record->generation;
        note->threadStart = record->start;
    }
    // A thread of a request that has left the ring: known to be a plug-in's,
    // not which one.
    if (owner > 0 && current - owner < kRequestRing) {
        note->ownerKnown = 1;
        CopyText(note->ownerRequest, RequestOf(owner));
    }
}
