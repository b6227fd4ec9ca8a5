#include "crash/unloaded_capture.h"

#include <cwchar>

namespace {

// RtlGetUnloadEventTraceEx gives the addresses of the loader's own
// variables: the element size, the element count and the pointer to the
// array, which the crash path reads as they are then.
using GetUnloadTraceFn = void(NTAPI*)(ULONG** elementSize, ULONG** elementCount, void** trace);
const ULONG* g_traceElementSize = nullptr;
const ULONG* g_traceElementCount = nullptr;
const BYTE* const* g_trace = nullptr;

// A trace larger than this is not one the loader keeps (64 entries of about
// 100 bytes): a damaged count or size is not followed.
constexpr ULONG kMostTraceElements = 1024;
constexpr ULONG kLargestTraceElement = 4096;

CUnloadedRing g_freed;

// The image's facts as the loader mapped them: only called on a loaded
// library, before it is freed.
UnloadedModule ImageOf(HMODULE module) {
    UnloadedModule image;
    const auto* bytes = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(bytes + dos->e_lfanew);
    image.base = reinterpret_cast<ULONG_PTR>(module);
    image.size = nt->OptionalHeader.SizeOfImage;
    image.checkSum = nt->OptionalHeader.CheckSum;
    image.timeDateStamp = nt->FileHeader.TimeDateStamp;
    static wchar_t path[32768];  // the scan thread's alone
    const DWORD chars = GetModuleFileNameW(module, path, 32768);
    SetUnloadedName(&image, path, chars < 32768 ? chars : 0);
    return image;
}

// The loader's trace copied into the arena and read there; 0 where there is none.
ULONG TakeTrace(CDumpArena* arena, const UnloadedModule** modules) {
    ULONG elementSize = 0, count = 0;
    const BYTE* trace = nullptr;
    if (!g_trace || !CopyOwnMemory(&elementSize, g_traceElementSize, sizeof(elementSize)) ||
        !CopyOwnMemory(&count, g_traceElementCount, sizeof(count)) ||
        !CopyOwnMemory(&trace, g_trace, sizeof(trace)) || !trace || count == 0 ||
        elementSize > kLargestTraceElement || count > kMostTraceElements) {
        return 0;
    }
    BYTE* copy = static_cast<BYTE*>(arena->Take(size_t(elementSize) * count));
    UnloadedModule* out = arena->TakeArray<UnloadedModule>(count);
    if (!copy || !out || !CopyOwnMemory(copy, trace, size_t(elementSize) * count)) {
        return 0;
    }
    *modules = out;
    return ReadUnloadTrace(copy, elementSize, count, out, count);
}

}  // namespace

void PrepareUnloadedModules() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto getTrace = ntdll ? reinterpret_cast<GetUnloadTraceFn>(reinterpret_cast<void*>(
                                GetProcAddress(ntdll, "RtlGetUnloadEventTraceEx")))
                          : nullptr;
    if (!getTrace) {
        return;
    }
    ULONG* elementSize = nullptr;
    ULONG* elementCount = nullptr;
    void* trace = nullptr;
    getTrace(&elementSize, &elementCount, &trace);
    if (elementSize && elementCount && trace) {
        g_traceElementSize = elementSize;
        g_traceElementCount = elementCount;
        g_trace = static_cast<const BYTE* const*>(trace);
    }
}

LONG NoteLibraryUnloading(HMODULE module) {
    return g_freed.Record(ImageOf(module));
}

void ConfirmLibraryUnloaded(LONG note, HMODULE module) {
    HMODULE stillThere = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(module), &stillThere) &&
        stillThere == module) {
        g_freed.Withdraw(note);
    }
}

ULONG TakeUnloadedModules(CDumpArena* arena, const UnloadedModule** modules) {
    *modules = nullptr;
    const UnloadedModule* traced = nullptr;
    const ULONG tracedCount = TakeTrace(arena, &traced);
    UnloadedModule* recorded = arena->TakeArray<UnloadedModule>(CUnloadedRing::kSlots);
    const ULONG recordedCount = recorded ? g_freed.Read(recorded, CUnloadedRing::kSlots) : 0;
    const ULONG room = tracedCount + recordedCount;
    UnloadedModule* merged = room ? arena->TakeArray<UnloadedModule>(room) : nullptr;
    if (!merged) {
        return 0;
    }
    *modules = merged;
    return MergeUnloaded(traced, tracedCount, recorded, recordedCount, merged, room);
}
