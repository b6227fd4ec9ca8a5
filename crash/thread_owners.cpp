#include "crash/thread_owners.h"

#include <cwchar>

namespace {

// Requests are kept by generation in a small ring: an owner is always the
// current request or one shortly before it.
constexpr LONG kRequestRing = 8;
wchar_t g_requests[kRequestRing][wire::kCrashNoteTextRoom];
volatile LONG g_generation = 0;  // 0: no request yet, threads of the system
volatile LONG g_inRequest = 0;
DWORD g_scanThreadId = 0;

struct ThreadRecord {
    volatile LONG threadId;  // 0: a free slot
    LONG generation;
    ULONG_PTR start;
    HMODULE startModule;
};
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

HMODULE ModuleAt(ULONG_PTR address) {
    HMODULE module = nullptr;
    if (!address || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        reinterpret_cast<LPCWSTR>(address), &module)) {
        return nullptr;
    }
    return module;
}

void RecordThreadStart() {
    DWORD self = GetCurrentThreadId();
    ULONG_PTR start = StartAddressOf(GetCurrentThread());
    for (LONG i = 0; i < kThreadRoom; ++i) {
        ThreadRecord& record = g_threads[i];
        if (InterlockedCompareExchange(&record.threadId, -1, 0) == 0) {
            record.generation = g_generation;
            record.start = start;
            record.startModule = ModuleAt(start);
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

void CopyText(wchar_t* out, const wchar_t* text) {
    size_t i = 0;
    for (; text[i] && i + 1 < wire::kCrashNoteTextRoom; ++i) {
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

void BeginOwnedRequest(const wchar_t* request) {
    LONG next = g_generation + 1;
    CopyText(g_requests[next % kRequestRing], request ? request : L"");
    InterlockedExchange(&g_generation, next);
    InterlockedExchange(&g_inRequest, 1);
}

void EndOwnedRequest() {
    InterlockedExchange(&g_inRequest, 0);
}

int CountThreadsStartedIn(HMODULE module) {
    int running = 0;
    for (ThreadRecord& record : g_threads) {
        LONG id = record.threadId;
        if (id <= 0 || record.startModule != module) {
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

void DescribeThreadOwner(DWORD threadId, wire::CrashNote* note) {
    note->crashThreadId = threadId;
    LONG current = g_generation;
    if (g_inRequest && current > 0) {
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
