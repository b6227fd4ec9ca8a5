/*
 * Gathers what a dump describes of this process. TakeModules walks the loader's module list,
 * reached from the PEB. TakeThreads lists the process's threads from the system's list of
 * processes, stops each of the others, takes its context and finds its stack through its TEB.
 * Module versions and CodeView records come from each image's own headers, read through
 * CLoadedImage so every offset is checked against the image size and every byte against
 * VirtualQuery. All results live in the caller's CDumpArena. PrepareProcessSnapshot must run
 * first: without the ntdll entry points it resolves, the module list stays empty and the thread
 * list holds only the calling and faulting threads.
 */
#include "crash/process_snapshot.h"

#include <winternl.h>

#include <cstring>

namespace {

constexpr ULONG kMostModules = 2048;
constexpr ULONG kMostThreads = 4096;
// The largest byte count a UNICODE_STRING length can hold, rounded down to whole characters:
// 65534.
constexpr ULONG kLongestModuleName = 32767 * sizeof(wchar_t);
constexpr ULONG kLargestCodeViewRecord = 4096;
// A stack written whole up to this; beyond it only the part nearest the
// stack pointer, where the crash is, is kept.
constexpr ULONG kLargestStack = 64u << 20;
// Information classes for NtQuerySystemInformation's process list and NtQueryInformationThread's
// basic information; the status is the one returned when a buffer is too small.
constexpr ULONG kSystemProcessInformation = 5;
constexpr ULONG kThreadBasicInformation = 0;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr WORD kVersionResource = 16;  // RT_VERSION
constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;

// The system's list of processes puts each one's threads right behind it.
#if defined(_WIN64)
static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == 0x100, "process entry");
// Checked because the thread entries are found directly behind each process entry, at process + 1.
static_assert(sizeof(SYSTEM_THREAD_INFORMATION) == 0x50, "thread entry");
#else
static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == 0xB8, "process entry");
static_assert(sizeof(SYSTEM_THREAD_INFORMATION) == 0x40, "thread entry");
#endif

// The layout NtQueryInformationThread fills for class 0; only teb is used.
struct ThreadBasicInformation {
    LONG exitStatus;
    void* teb;
    CLIENT_ID clientId;
    ULONG_PTR affinityMask;
    LONG priority;
    LONG basePriority;
};

using QuerySystemFn = LONG(NTAPI*)(ULONG, void*, ULONG, ULONG*);
using QueryThreadFn = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
using QueryProcessFn = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
// Set by PrepareProcessSnapshot. Each stays null when ntdll lacks the export, and the step that
// needs it then yields nothing.
QuerySystemFn g_querySystem = nullptr;
QueryProcessFn g_queryProcess = nullptr;
QueryThreadFn g_queryThread = nullptr;

// A loaded image read through bounds-checked offsets.
class CLoadedImage {
  public:
    CLoadedImage(ULONG64 base, ULONG size) : base_(base), size_(size) {}

    template <typename T>
    bool Read(ULONG offset, T* out) const {
        // Offset and remaining size are checked separately so that offset + sizeof(T) cannot wrap.
        // With size 4096, offset 4090 and an 8-byte T, only 6 bytes remain and the read is
        // refused.
        return offset <= size_ && size_ - offset >= sizeof(T) &&
               CopyOwnMemory(out, reinterpret_cast<const void*>(base_ + offset), sizeof(T));
    }
    // Returns a pointer into the image, not a copy; the caller copies from it right away.
    const void* At(ULONG offset, ULONG bytes) const {
        if (offset > size_ || size_ - offset < bytes ||
            ReadableLength(reinterpret_cast<const void*>(base_ + offset), bytes) != bytes) {
            return nullptr;
        }
        return reinterpret_cast<const void*>(base_ + offset);
    }

  private:
    ULONG64 base_;
    ULONG size_;
};

// The header fields and data directories of either kind of image.
struct ImageHeaders {
    ULONG timeDateStamp = 0;
    ULONG checkSum = 0;
    ULONG sizeOfImage = 0;
    IMAGE_DATA_DIRECTORY resources = {};
    IMAGE_DATA_DIRECTORY debug = {};
};

bool ReadHeaders(const CLoadedImage& image, ImageHeaders* headers) {
    IMAGE_DOS_HEADER dos;
    // Read in the larger form even for 32-bit images: the signature, file header and Magic sit at
    // the same offsets in both. The read needs all 264 bytes after e_lfanew to lie within the
    // bound.
    IMAGE_NT_HEADERS64 nt;  // the larger; a 32-bit image's fields are read from it by offset
    // A non-positive e_lfanew is refused before it is cast to an unsigned offset.
    if (!image.Read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 ||
        !image.Read(static_cast<ULONG>(dos.e_lfanew), &nt) || nt.Signature != IMAGE_NT_SIGNATURE) {
        return false;
    }
    headers->timeDateStamp = nt.FileHeader.TimeDateStamp;
    if (nt.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        headers->checkSum = nt.OptionalHeader.CheckSum;
        headers->sizeOfImage = nt.OptionalHeader.SizeOfImage;
        headers->resources = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
        headers->debug = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
        return true;
    }
    if (nt.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        // The same bytes seen in the 32-bit form, whose optional-header fields sit at other
        // offsets.
        const auto& optional = reinterpret_cast<const IMAGE_NT_HEADERS32&>(nt).OptionalHeader;
        headers->checkSum = optional.CheckSum;
        headers->sizeOfImage = optional.SizeOfImage;
        headers->resources = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
        headers->debug = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
        return true;
    }
    return false;
}

// The entry of a resource directory with the given id, or its first entry
// (id 0); offsets are from the start of the resources.
bool FindResourceEntry(const CLoadedImage& image, ULONG resources, ULONG directory, WORD id,
                       IMAGE_RESOURCE_DIRECTORY_ENTRY* found) {
    IMAGE_RESOURCE_DIRECTORY header;
    if (!image.Read(resources + directory, &header)) {
        return false;
    }
    // Named entries come first in the table, so a search by id walks past them. No more than 256
    // entries are looked at, whatever the counts claim.
    const ULONG count = header.NumberOfNamedEntries + header.NumberOfIdEntries;
    for (ULONG i = 0; i < count && i < 256; ++i) {
        IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
        if (!image.Read(resources + directory + sizeof(header) + i * sizeof(entry), &entry)) {
            return false;
        }
        if (id == 0 || (!entry.NameIsString && entry.Id == id)) {
            *found = entry;
            return true;
        }
    }
    return false;
}

// The fixed part of the image's version resource, as a file's properties show it.
void ReadVersion(const CLoadedImage& image, const ImageHeaders& headers, VS_FIXEDFILEINFO* out) {
    const ULONG resources = headers.resources.VirtualAddress;
    if (resources == 0) {
        return;
    }
    // Three levels: the type, the first name, the first language.
    IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
    ULONG directory = 0;
    // Level 0 looks for the version type and levels 1 and 2 take the first entry. The first two
    // levels must lead to directories and the third to a data entry.
    for (int level = 0; level < 3; ++level) {
        if (!FindResourceEntry(image, resources, directory, level == 0 ? kVersionResource : 0,
                               &entry)) {
            return;
        }
        if (level < 2) {
            if (!entry.DataIsDirectory) {
                return;
            }
            // Directory offsets are counted from the start of the resources.
            directory = entry.OffsetToDirectory;
        }
    }
    IMAGE_RESOURCE_DATA_ENTRY data;
    // The data entry's OffsetToData is counted from the image base, unlike the directory offsets,
    // so resources is not added to it.
    if (entry.DataIsDirectory || !image.Read(resources + entry.OffsetToData, &data)) {
        return;
    }
    // VS_VERSIONINFO: three words and the key "VS_VERSION_INFO", padded to
    // four bytes, then the fixed part.
    constexpr ULONG kFixedOffset = 40;
    VS_FIXEDFILEINFO fixed;
    // Six bytes of words and 32 bytes of key with its terminator make 38, padded to 40. Unless the
    // size and the signature both agree, the version stays as the arena gave it, zero.
    if (data.Size >= kFixedOffset + sizeof(fixed) &&
        image.Read(data.OffsetToData + kFixedOffset, &fixed) &&
        fixed.dwSignature == kFixedFileInfoSignature) {
        *out = fixed;
    }
}

// The CodeView record that names the image's debug information (its PDB),
// which symbol servers find it by.
void ReadCodeView(const CLoadedImage& image, const ImageHeaders& headers, CDumpArena* arena,
                  SnapshotModule* module) {
    // The entry count comes from the directory's size. At most 32 entries are looked at, and the
    // first usable CodeView entry ends the search.
    const ULONG count = headers.debug.Size / sizeof(IMAGE_DEBUG_DIRECTORY);
    for (ULONG i = 0; i < count && i < 32; ++i) {
        IMAGE_DEBUG_DIRECTORY entry;
        if (!image.Read(headers.debug.VirtualAddress + i * sizeof(entry), &entry)) {
            return;
        }
        if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry.AddressOfRawData == 0 ||
            entry.SizeOfData == 0 || entry.SizeOfData > kLargestCodeViewRecord) {
            continue;
        }
        const void* record = image.At(entry.AddressOfRawData, entry.SizeOfData);
        // Copied into the arena now; if the arena is full, the module just has no CodeView record.
        BYTE* copy = record ? static_cast<BYTE*>(arena->Take(entry.SizeOfData, 4)) : nullptr;
        if (copy) {
            memcpy(copy, record, entry.SizeOfData);
            module->codeView = copy;
            module->codeViewBytes = entry.SizeOfData;
        }
        // Only the first acceptable CodeView entry is tried; if its data cannot be read, no other
        // entry is looked at.
        return;
    }
}

bool DescribeModule(const LDR_DATA_TABLE_ENTRY& entry, CDumpArena* arena, SnapshotModule* module) {
    module->base = reinterpret_cast<ULONG_PTR>(entry.DllBase);
    // A zero base is the only reason to reject an entry; the caller then clears the slot for
    // reuse.
    if (module->base == 0) {
        return false;
    }
    // The loader's own record of the image size sits behind the entry point.
    module->size = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(entry.Reserved3[1]));
    // The length is rounded down to whole characters; the one extra wchar_t taken stays zero and
    // ends the name.
    const ULONG nameBytes = entry.FullDllName.Length & ~1u;
    if (nameBytes > 0 && nameBytes <= kLongestModuleName) {
        auto* name = static_cast<wchar_t*>(arena->Take(nameBytes + sizeof(wchar_t), 4));
        if (name && CopyOwnMemory(name, entry.FullDllName.Buffer, nameBytes)) {
            module->name = name;
            module->nameBytes = nameBytes;
        }
    }
    ImageHeaders headers;
    // Read within the first 4096 bytes because the size may not be known yet. When the headers
    // cannot be read, the module is still kept with its base, size and name.
    if (!ReadHeaders(CLoadedImage(module->base, 4096), &headers)) {
        return true;
    }
    module->timeDateStamp = headers.timeDateStamp;
    module->checkSum = headers.checkSum;
    // The loader's size is preferred; the header's size is used only when the loader gave zero.
    if (module->size == 0) {
        module->size = headers.sizeOfImage;
    }
    const CLoadedImage image(module->base, module->size);
    ReadVersion(image, headers, &module->version);
    ReadCodeView(image, headers, arena, module);
    return true;
}

// This process's thread ids from the system's list of processes; the list
// lives in pages of its own, grown until it fits.
ULONG ListThreadIds(DWORD* ids, ULONG room, SYSTEM_THREAD_INFORMATION* details) {
    if (!g_querySystem) {
        return 0;
    }
    // Tries 512 KiB, 2 MiB, 8 MiB and 32 MiB; the next size, 128 MiB, is past the limit, so a list
    // larger than 32 MiB gives no ids. Each buffer is freed as its arena leaves scope, which is
    // why the entries are copied out into ids and details.
    for (SIZE_T bytes = 512 * 1024; bytes <= (64u << 20); bytes *= 4) {
        CDumpArena list(bytes);
        void* buffer = list.Take(bytes);
        if (!buffer) {
            return 0;
        }
        LONG status =
            g_querySystem(kSystemProcessInformation, buffer, static_cast<ULONG>(bytes), nullptr);
        // The buffer was too small: try the next, larger size.
        if (status == kInfoLengthMismatch) {
            continue;
        }
        if (status < 0) {
            return 0;
        }
        const auto* process = static_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer);
        for (;;) {
            if (reinterpret_cast<ULONG_PTR>(process->UniqueProcessId) == GetCurrentProcessId()) {
                const auto* threads =
                    reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(process + 1);
                ULONG count = 0;
                // Threads beyond room are left out.
                for (; count < process->NumberOfThreads && count < room; ++count) {
                    ids[count] = static_cast<DWORD>(
                        reinterpret_cast<ULONG_PTR>(threads[count].ClientId.UniqueThread));
                    details[count] = threads[count];
                }
                return count;
            }
            // Reaching the last entry without finding this process gives no ids.
            if (process->NextEntryOffset == 0) {
                return 0;
            }
            process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(
                reinterpret_cast<const BYTE*>(process) + process->NextEntryOffset);
        }
    }
    return 0;
}

bool InStack(ULONG64 address, const NT_TIB& tib) {
    return address >= reinterpret_cast<ULONG_PTR>(tib.StackLimit) &&
           address < reinterpret_cast<ULONG_PTR>(tib.StackBase);
}

// From the lowest stack pointer known for the thread up to its stack's base,
// as far as it can be read.
void PlaceStack(ULONG64 stackPointer, ULONG64 otherStackPointer, SnapshotThread* thread) {
    NT_TIB tib;
    if (!thread->teb ||
        !CopyOwnMemory(&tib, reinterpret_cast<const void*>(thread->teb), sizeof(tib))) {
        return;
    }
    ULONG64 start = 0;
    const ULONG64 candidates[] = {stackPointer, otherStackPointer};
    for (ULONG64 candidate : candidates) {
        // Keeps the lowest candidate that lies in the stack and ignores zero ones. For the
        // faulting thread, the lower of its current and its faulting stack pointer covers both the
        // frames at the fault and those pushed since.
        if (candidate && InStack(candidate, tib) && (start == 0 || candidate < start)) {
            start = candidate;
        }
    }
    // When neither pointer lies in the stack, the range starts at the stack's limit.
    if (start == 0) {
        start = reinterpret_cast<ULONG_PTR>(tib.StackLimit);
    }
    const ULONG64 base = reinterpret_cast<ULONG_PTR>(tib.StackBase);
    if (start >= base) {
        return;
    }
    const ULONG64 whole = base - start;
    // Capped at 64 MiB counted up from start, so frames near the base are what is lost. A start of
    // 0x7FF000 with a base of 0x800000 gives 0x1000 bytes.
    const size_t wanted = whole < kLargestStack ? static_cast<size_t>(whole) : kLargestStack;
    thread->stackStart = start;
    // Shortened to end at the first page that cannot be read.
    thread->stackBytes =
        static_cast<ULONG>(ReadableLength(reinterpret_cast<const void*>(start), wanted));
}

ULONG64 TebOf(HANDLE thread) {
    ThreadBasicInformation basic = {};
    if (!g_queryThread ||
        g_queryThread(thread, kThreadBasicInformation, &basic, sizeof(basic), nullptr) < 0) {
        return 0;
    }
    return reinterpret_cast<ULONG_PTR>(basic.teb);
}

void TakeThread(DWORD id, const SYSTEM_THREAD_INFORMATION& detail, CDumpArena* arena,
                DWORD exceptionThreadId, const CONTEXT* exceptionContext, SnapshotThread* thread) {
    thread->id = id;
    thread->priority = static_cast<ULONG>(detail.Priority);
    thread->basePriority = static_cast<ULONG>(detail.BasePriority);
    // Taken from the arena, which aligns it to 16 bytes as a CONTEXT needs on 64-bit Windows. When
    // the arena is full, the thread has no context.
    CONTEXT* context = arena->TakeArray<CONTEXT>(1);
    if (id == GetCurrentThreadId()) {
        if (context) {
            // The calling thread's context shows where it is inside the dump writer, not the
            // fault.
            RtlCaptureContext(context);
            thread->context = context;
        }
        thread->teb = TebOf(GetCurrentThread());
    } else {
        HANDLE handle = OpenThread(
            THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id);
        if (!handle) {
            // The faulting thread may be gone already (the system ends one
            // that overflowed its stack again): its context is the fault's.
            if (id == exceptionThreadId && exceptionContext && context) {
                *context = *exceptionContext;
                thread->context = context;
            }
            return;
        }
        // Left stopped: the process ends once the dump is written.
        const DWORD suspended = SuspendThread(handle);
        // SuspendThread returns the previous count, or -1 on failure, and the stored count
        // includes this suspension, so a thread that was running records 1. If the suspend fails,
        // no context is taken, but the TEB still is.
        if (suspended != static_cast<DWORD>(-1)) {
            thread->suspendCount = suspended + 1;
            if (context) {
                // Asks for every register set.
                context->ContextFlags = CONTEXT_ALL;
                if (GetThreadContext(handle, context)) {
                    thread->context = context;
                }
            }
        }
        // Needed by PlaceStack; a zero TEB leaves the thread without a stack range.
        thread->teb = TebOf(handle);
        CloseHandle(handle);
    }
    // For the faulting thread, the fault's stack pointer is passed as well.
    const ULONG64 own = thread->context ? StackPointerOf(*thread->context) : 0;
    const ULONG64 faulting =
        id == exceptionThreadId && exceptionContext ? StackPointerOf(*exceptionContext) : 0;
    PlaceStack(own, faulting, thread);
}

}  // namespace

ULONG64 ProgramCounterOf(const CONTEXT& context) {
#if defined(_WIN64)
    return context.Rip;
#else
    return context.Eip;
#endif
}

ULONG64 StackPointerOf(const CONTEXT& context) {
#if defined(_WIN64)
    return context.Rsp;
#else
    return context.Esp;
#endif
}

void PrepareProcessSnapshot() {
    // Without ntdll all three pointers stay null.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) {
        return;
    }
    g_querySystem = reinterpret_cast<QuerySystemFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    g_queryThread = reinterpret_cast<QueryThreadFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
    g_queryProcess = reinterpret_cast<QueryProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")));
}

void TakeModules(CDumpArena* arena, ProcessSnapshot* snapshot) {
    snapshot->modules = arena->TakeArray<SnapshotModule>(kMostModules);
    if (!snapshot->modules) {
        return;
    }
    PROCESS_BASIC_INFORMATION process = {};
    PEB_LDR_DATA* loader = nullptr;
    // The PEB's address comes from ProcessBasicInformation, and its Ldr pointer is read through
    // CopyOwnMemory; either failing leaves the module list empty.
    if (!g_queryProcess ||
        g_queryProcess(GetCurrentProcess(), ProcessBasicInformation, &process, sizeof(process),
                       nullptr) < 0 ||
        !CopyOwnMemory(&loader, &process.PebBaseAddress->Ldr, sizeof(loader)) || !loader) {
        return;
    }
    LIST_ENTRY* const head = &loader->InMemoryOrderModuleList;
    LIST_ENTRY* link = nullptr;
    if (!CopyOwnMemory(&link, &head->Flink, sizeof(link))) {
        return;
    }
    // The list is read as it stands; a link a loading thread left half made
    // ends the walk rather than the dump.
    for (ULONG seen = 0; link && link != head && seen < kMostModules; ++seen) {
        LDR_DATA_TABLE_ENTRY entry;
        if (!CopyOwnMemory(&entry,
                           CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks),
                           sizeof(entry))) {
            break;
        }
        // Written in place in the next free slot. On failure the slot is reset, so the next module
        // reuses it with no leftover fields.
        SnapshotModule& module = snapshot->modules[snapshot->moduleCount];
        if (DescribeModule(entry, arena, &module)) {
            ++snapshot->moduleCount;
        } else {
            module = SnapshotModule();
        }
        // Followed from the copy, not from the live entry.
        link = entry.InMemoryOrderLinks.Flink;
    }
}

void TakeThreads(CDumpArena* arena, DWORD exceptionThreadId, const CONTEXT* exceptionContext,
                 ProcessSnapshot* snapshot) {
    DWORD* ids = arena->TakeArray<DWORD>(kMostThreads);
    auto* details = arena->TakeArray<SYSTEM_THREAD_INFORMATION>(kMostThreads);
    snapshot->threads = arena->TakeArray<SnapshotThread>(kMostThreads);
    // If any of the three tables cannot be had, no thread is taken.
    if (!ids || !details || !snapshot->threads) {
        return;
    }
    ULONG count = ListThreadIds(ids, kMostThreads, details);
    // The calling thread, and the faulting one even once it has ended: a
    // reader of the dump finds the crashed thread in the list.
    const DWORD wantedIds[] = {GetCurrentThreadId(), exceptionThreadId};
    for (const DWORD wanted : wantedIds) {
        // An id of 0 counts as listed, so when there is no exception thread nothing is added for
        // it.
        bool listed = wanted == 0;
        for (ULONG i = 0; i < count; ++i) {
            listed = listed || ids[i] == wanted;
        }
        if (!listed && count < kMostThreads) {
            ids[count] = wanted;
            // Added entries get zeroed details, so their priorities are recorded as 0.
            details[count++] = SYSTEM_THREAD_INFORMATION();
        }
    }
    // Every listed id is counted, including the caller's, even when its thread cannot be opened;
    // such an entry keeps only its id, or the fault's context for the faulting thread.
    for (ULONG i = 0; i < count; ++i) {
        TakeThread(ids[i], details[i], arena, exceptionThreadId, exceptionContext,
                   &snapshot->threads[snapshot->threadCount++]);
    }
}
