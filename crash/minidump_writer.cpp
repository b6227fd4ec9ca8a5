/*
 * Builds a minidump file by hand from a ProcessSnapshot. WriteMinidump takes the modules, then the
 * threads (stopping all others), then the unloaded list, and picks the memory ranges to keep in a
 * CRangeList. It then runs LayOut twice: the first pass, over a CDumpBlock with no data, only
 * measures the size and gives every range its file offset; the second fills a block of exactly
 * that size from a CDumpArena. That block is written in one call, followed by each range's bytes
 * read straight from memory. PrepareMinidumpWriter must run first, since LayOut copies the system
 * facts it stores in g_systemInfo and g_servicePack.
 */
#include "crash/minidump_writer.h"

#include <dbghelp.h>

#include <cstring>
#include <ctime>

#include "crash/own_memory.h"
#include "crash/process_snapshot.h"
#include "crash/unloaded_capture.h"

#if !defined(_WIN64)
#include <cpuid.h>
#endif

namespace {

// The block copies these structures byte for byte into the file, so their sizes must match the
// minidump format; a mismatch stops the build rather than shifting every later offset.
static_assert(sizeof(MINIDUMP_HEADER) == 32 && sizeof(MINIDUMP_DIRECTORY) == 12, "layout");
static_assert(sizeof(MINIDUMP_SYSTEM_INFO) == 56 && sizeof(MINIDUMP_THREAD) == 48, "layout");
static_assert(sizeof(MINIDUMP_MODULE) == 108 && sizeof(MINIDUMP_MEMORY_DESCRIPTOR) == 16, "layout");
static_assert(sizeof(MINIDUMP_EXCEPTION_STREAM) == 168 && sizeof(MINIDUMP_MISC_INFO) == 24,
              "layout");

// The unloaded-module list, as Microsoft documents MINIDUMP_UNLOADED_MODULE_LIST
// and MINIDUMP_UNLOADED_MODULE: a header that gives its own size and each
// entry's, then the entries.
constexpr ULONG32 kUnloadedModuleListStream = 14;
// LayOut writes one of these headers, then one entry per unloaded module in the order of
// snapshot.unloaded, under stream number 14.
struct UnloadedListHeader {
    ULONG32 sizeOfHeader;
    ULONG32 sizeOfEntry;
    ULONG32 numberOfEntries;
};
#pragma pack(push, 4)
// Packed to 4 bytes; the assert below holds the entry at 24 bytes: 8 for the base and four 4-byte
// fields.
struct UnloadedListEntry {
    ULONG64 baseOfImage;
    ULONG32 sizeOfImage;
    ULONG32 checkSum;
    ULONG32 timeDateStamp;
    RVA moduleNameRva;
};
#pragma pack(pop)
static_assert(sizeof(UnloadedListHeader) == 12 && sizeof(UnloadedListEntry) == 24, "layout");

constexpr ULONG32 kSignature = 0x504D444D;  // "MDMP"
// Eight directory entries are reserved: system info, threads, modules, unloaded modules, misc
// info, exception, the caller's stream and the memory list.
constexpr ULONG kStreamCount = 8;
// Room for the modules and threads of any process a plug-in leaves behind.
constexpr size_t kSnapshotArenaBytes = 48u << 20;
// The code around each program counter, as DbgHelp keeps it.
constexpr ULONG64 kInstructionWindow = 0x100;

// Filled by PrepareMinidumpWriter at start-up and only read afterwards; LayOut works on a copy and
// sets only the service-pack string's offset in it.
MINIDUMP_SYSTEM_INFO g_systemInfo;
wchar_t g_servicePack[128];
// Byte length of the text in g_servicePack without its terminator: at most 127 characters, or 254
// bytes, so the 128-element buffer always has room.
ULONG g_servicePackBytes = 0;

using RtlGetVersionFn = LONG(NTAPI*)(OSVERSIONINFOEXW*);

// A memory range of the process and where the dump holds it.
struct DumpRange {
    ULONG64 start;
    ULONG bytes;
    RVA rva;
};

// A fixed-capacity list over storage taken from the arena. Once LayOut has run, each entry's rva
// is the offset of its bytes in the file.
class CRangeList {
  public:
    CRangeList(DumpRange* ranges, ULONG room) : ranges_(ranges), room_(room) {}

    // Adds a range unless it overlaps one already kept; returns its index or -1.
    LONG Add(ULONG64 start, ULONG bytes) {
        // A null array (the arena was full), an empty range or a full list all drop the range;
        // callers ignore the -1.
        if (!ranges_ || bytes == 0 || count_ == room_) {
            return -1;
        }
        for (ULONG i = 0; i < count_; ++i) {
            // Half-open overlap test. [0x1000,0x1100) and [0x10F0,0x1200) overlap because 0x10F0 <
            // 0x1100 and 0x1000 < 0x1200, so the later range is dropped whole rather than written
            // twice.
            if (start < ranges_[i].start + ranges_[i].bytes && ranges_[i].start < start + bytes) {
                return -1;
            }
        }
        ranges_[count_] = {start, bytes, 0};
        return static_cast<LONG>(count_++);
    }
    // The code around a program counter, as far as it can be read.
    void AddWindow(ULONG64 programCounter) {
        // Clamped at zero so that a counter below 128 does not wrap around; a counter of 0x401234
        // gives a start of 0x4011B4.
        ULONG64 start =
            programCounter > kInstructionWindow / 2 ? programCounter - kInstructionWindow / 2 : 0;
        size_t bytes = ReadableLength(reinterpret_cast<const void*>(start), kInstructionWindow);
        // When the 128 bytes before the counter cross into an unreadable page, the window falls
        // back to the counter and the 128 bytes after it, keeping as many as can be read. A
        // counter on an unreadable page gives zero bytes, which Add drops.
        if (bytes < kInstructionWindow) {
            start = programCounter;
            bytes = ReadableLength(reinterpret_cast<const void*>(start), kInstructionWindow / 2);
        }
        Add(start, static_cast<ULONG>(bytes));
    }
    // Returns the array itself, not a copy, so LayOut can set each range's rva through a const
    // CRangeList.
    DumpRange* Ranges() const { return ranges_; }
    ULONG Count() const { return count_; }

  private:
    DumpRange* ranges_;
    ULONG room_;
    ULONG count_ = 0;
};

// The dump's structures, laid out at their file offsets in one block that
// is written at once; the memory ranges follow it.
class CDumpBlock {
  public:
    // With data null every write is skipped but Reserve still advances the size, so the same
    // sequence of calls first measures the block and then fills it.
    explicit CDumpBlock(BYTE* data) : data_(data) {}

    RVA Here() const { return size_; }
    // Room for bytes at the end, aligned; their offset.
    RVA Reserve(ULONG bytes, ULONG alignment = 4) {
        // Rounds the end up to a power-of-two alignment: a size of 37 with alignment 16 becomes
        // 48. The padding bytes stay as the arena handed them out, which is zero.
        size_ = (size_ + alignment - 1) & ~(alignment - 1);
        const RVA at = size_;
        size_ += bytes;
        return at;
    }
    RVA Append(const void* bytes, ULONG count, ULONG alignment = 4) {
        const RVA at = Reserve(count, alignment);
        if (data_) {
            memcpy(data_ + at, bytes, count);
        }
        return at;
    }
    // Writes at an offset reserved earlier, so a list's header and entries can be filled in after
    // the strings and records they point to have been appended.
    template <typename T>
    void Put(RVA at, const T& value) {
        if (data_) {
            memcpy(data_ + at, &value, sizeof(T));
        }
    }
    // A MINIDUMP_STRING: its length in bytes, the text and a terminator.
    RVA AppendString(const wchar_t* text, ULONG bytes) {
        // The ULONG length comes first. The text gets two bytes more than its length, and that
        // terminator is never written, so it stays zero from the arena; a 10-byte name takes 4 +
        // 12 = 16 bytes.
        const RVA at = Append(&bytes, sizeof(bytes));
        Reserve(bytes + sizeof(wchar_t), 2);
        if (data_ && bytes) {
            memcpy(data_ + at + sizeof(bytes), text, bytes);
        }
        return at;
    }
    ULONG Size() const { return size_; }

  private:
    BYTE* data_;  // null: only measuring
    ULONG size_ = 0;
};

// Directory entries sit right after the 32-byte header, 12 bytes each, so entry 3 is at 32 + 36 =
// 68.
void PutDirectory(CDumpBlock* block, ULONG index, ULONG type, RVA at, ULONG bytes) {
    MINIDUMP_DIRECTORY entry = {};
    entry.StreamType = type;
    entry.Location.Rva = at;
    entry.Location.DataSize = bytes;
    block->Put(sizeof(MINIDUMP_HEADER) + index * sizeof(MINIDUMP_DIRECTORY), entry);
}

// FILETIME counts 100-nanosecond units, so dividing by 10,000,000 gives seconds: 25,000,000 units
// of user time are recorded as 2. The creation time is moved from 1601 to 1970 and kept in 32
// bits. If GetProcessTimes fails, only the process id is flagged.
MINIDUMP_MISC_INFO MiscInfo() {
    MINIDUMP_MISC_INFO info = {};
    info.SizeOfInfo = sizeof(info);
    info.Flags1 = MINIDUMP_MISC1_PROCESS_ID;
    info.ProcessId = GetCurrentProcessId();
    FILETIME created, ended, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) {
        auto seconds = [](const FILETIME& t) {
            return (ULONG64(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000000;
        };
        constexpr ULONG64 kUnixEpoch = 11644473600;  // 1970 in seconds since 1601
        info.Flags1 |= MINIDUMP_MISC1_PROCESS_TIMES;
        info.ProcessCreateTime = static_cast<ULONG32>(seconds(created) - kUnixEpoch);
        info.ProcessUserTime = static_cast<ULONG32>(seconds(user));
        info.ProcessKernelTime = static_cast<ULONG32>(seconds(kernel));
    }
    return info;
}

// Lays the whole dump out in block (or only measures it, when block has no
// data); ranges get their offsets.
void LayOut(CDumpBlock* block, const ProcessSnapshot& snapshot, const CRangeList& ranges,
            const MinidumpRequest& request) {
    // Every stream follows the header and the directory. Each list is reserved before the strings
    // and records it points to, so those follow it in the file.
    MINIDUMP_HEADER header = {};
    header.Signature = kSignature;
    header.Version = MINIDUMP_VERSION;
    header.NumberOfStreams = kStreamCount;
    header.StreamDirectoryRva = sizeof(header);
    // The current time, which may differ between the two passes; no size depends on it.
    header.TimeDateStamp = static_cast<ULONG32>(time(nullptr));
    header.Flags = MiniDumpNormal | MiniDumpWithUnloadedModules;
    block->Append(&header, sizeof(header));
    block->Reserve(kStreamCount * sizeof(MINIDUMP_DIRECTORY));
    ULONG stream = 0;

    // The copy gets its string's offset anew in each pass, and g_systemInfo itself is never
    // changed here.
    const RVA system = block->Reserve(sizeof(g_systemInfo));
    MINIDUMP_SYSTEM_INFO systemInfo = g_systemInfo;
    systemInfo.CSDVersionRva = block->AppendString(g_servicePack, g_servicePackBytes);
    block->Put(system, systemInfo);
    PutDirectory(block, stream++, SystemInfoStream, system, sizeof(systemInfo));

    // A ULONG32 count followed by fixed-size entries: 3 threads give 4 + 3 * 48 = 148 bytes.
    const ULONG threadListBytes = sizeof(ULONG32) + snapshot.threadCount * sizeof(MINIDUMP_THREAD);
    const RVA threadList = block->Reserve(threadListBytes);
    block->Put(threadList, ULONG32(snapshot.threadCount));
    for (ULONG i = 0; i < snapshot.threadCount; ++i) {
        const SnapshotThread& t = snapshot.threads[i];
        MINIDUMP_THREAD thread = {};
        thread.ThreadId = t.id;
        thread.SuspendCount = t.suspendCount;
        thread.PriorityClass = t.basePriority;
        thread.Priority = t.priority;
        thread.Teb = t.teb;
        thread.Stack.StartOfMemoryRange = t.stackStart;
        // In the measuring pass every rva is still zero. The filling pass reads the offsets the
        // measuring pass gave, which are the same because both passes reserve the same sizes in
        // the same order. A thread whose stack was not kept gets a descriptor with its start but
        // no bytes.
        for (ULONG r = 0; r < ranges.Count(); ++r) {
            if (t.stackBytes && ranges.Ranges()[r].start == t.stackStart) {
                thread.Stack.Memory.DataSize = ranges.Ranges()[r].bytes;
                thread.Stack.Memory.Rva = ranges.Ranges()[r].rva;
            }
        }
        if (t.context) {
            thread.ThreadContext.DataSize = sizeof(CONTEXT);
            // Each context is 16-byte aligned in the file and is placed after the thread list it
            // belongs to.
            thread.ThreadContext.Rva = block->Append(t.context, sizeof(CONTEXT), 16);
        }
        block->Put(threadList + sizeof(ULONG32) + i * sizeof(MINIDUMP_THREAD), thread);
    }
    PutDirectory(block, stream++, ThreadListStream, threadList, threadListBytes);

    const ULONG moduleListBytes = sizeof(ULONG32) + snapshot.moduleCount * sizeof(MINIDUMP_MODULE);
    const RVA moduleList = block->Reserve(moduleListBytes);
    block->Put(moduleList, ULONG32(snapshot.moduleCount));
    for (ULONG i = 0; i < snapshot.moduleCount; ++i) {
        const SnapshotModule& m = snapshot.modules[i];
        MINIDUMP_MODULE module = {};
        module.BaseOfImage = m.base;
        module.SizeOfImage = m.size;
        module.CheckSum = m.checkSum;
        module.TimeDateStamp = m.timeDateStamp;
        module.VersionInfo = m.version;
        module.ModuleNameRva = block->AppendString(m.name, m.nameBytes);
        if (m.codeView) {
            module.CvRecord.DataSize = m.codeViewBytes;
            module.CvRecord.Rva = block->Append(m.codeView, m.codeViewBytes);
        }
        block->Put(moduleList + sizeof(ULONG32) + i * sizeof(MINIDUMP_MODULE), module);
    }
    PutDirectory(block, stream++, ModuleListStream, moduleList, moduleListBytes);

    const UnloadedListHeader unloadedHeader = {sizeof(UnloadedListHeader),
                                               sizeof(UnloadedListEntry), snapshot.unloadedCount};
    // A 12-byte header plus 24 bytes per entry: 2 unloaded modules give 60 bytes.
    const ULONG unloadedBytes =
        sizeof(unloadedHeader) + unloadedHeader.numberOfEntries * sizeof(UnloadedListEntry);
    const RVA unloadedList = block->Reserve(unloadedBytes);
    block->Put(unloadedList, unloadedHeader);
    for (ULONG i = 0; i < snapshot.unloadedCount; ++i) {
        const UnloadedModule& m = snapshot.unloaded[i];
        UnloadedListEntry entry = {};
        entry.baseOfImage = m.base;
        entry.sizeOfImage = m.size;
        entry.checkSum = m.checkSum;
        entry.timeDateStamp = m.timeDateStamp;
        entry.moduleNameRva = block->AppendString(m.name, m.nameChars * sizeof(wchar_t));
        block->Put(unloadedList + sizeof(unloadedHeader) + i * sizeof(entry), entry);
    }
    PutDirectory(block, stream++, kUnloadedModuleListStream, unloadedList, unloadedBytes);

    // MiscInfo runs in both passes; only its values can differ between them, never its size.
    const MINIDUMP_MISC_INFO misc = MiscInfo();
    PutDirectory(block, stream++, MiscInfoStream, block->Append(&misc, sizeof(misc)), sizeof(misc));

    MINIDUMP_EXCEPTION_STREAM exception = {};
    exception.ThreadId = request.exceptionThreadId;
    EXCEPTION_RECORD record = {};
    // The exception pointers come from the faulting thread and are read through CopyOwnMemory. A
    // record or context that cannot be read leaves the stream zeroed, apart from its thread id.
    if (request.exception &&
        CopyOwnMemory(&record, request.exception->ExceptionRecord, sizeof(record))) {
        MINIDUMP_EXCEPTION& out = exception.ExceptionRecord;
        out.ExceptionCode = record.ExceptionCode;
        out.ExceptionFlags = record.ExceptionFlags;
        out.ExceptionRecord = reinterpret_cast<ULONG_PTR>(record.ExceptionRecord);
        out.ExceptionAddress = reinterpret_cast<ULONG_PTR>(record.ExceptionAddress);
        // At most EXCEPTION_MAXIMUM_PARAMETERS values are copied, whatever count the record
        // claims.
        out.NumberParameters = record.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS
                                   ? record.NumberParameters
                                   : EXCEPTION_MAXIMUM_PARAMETERS;
        for (ULONG i = 0; i < out.NumberParameters; ++i) {
            out.ExceptionInformation[i] = record.ExceptionInformation[i];
        }
    }
    // Reserved before the context is appended, so the context follows the stream in the file.
    const RVA exceptionAt = block->Reserve(sizeof(exception));
    CONTEXT context = {};
    if (request.exception &&
        CopyOwnMemory(&context, request.exception->ContextRecord, sizeof(context))) {
        exception.ThreadContext.DataSize = sizeof(context);
        exception.ThreadContext.Rva = block->Append(&context, sizeof(context), 16);
    }
    block->Put(exceptionAt, exception);
    PutDirectory(block, stream++, ExceptionStream, exceptionAt, sizeof(exception));

    // The caller's stream is copied as it is, under its own type. Without one, the memory list
    // takes the seventh directory entry and the eighth is left zeroed.
    if (request.userStream) {
        PutDirectory(block, stream++, request.userStreamType,
                     block->Append(request.userStream, request.userStreamBytes),
                     request.userStreamBytes);
    }

    const ULONG memoryListBytes =
        sizeof(ULONG32) + ranges.Count() * sizeof(MINIDUMP_MEMORY_DESCRIPTOR);
    const RVA memoryList = block->Reserve(memoryListBytes);
    block->Put(memoryList, ULONG32(ranges.Count()));
    PutDirectory(block, stream++, MemoryListStream, memoryList, memoryListBytes);
    // The ranges' bytes follow the block, in order.
    RVA next = block->Reserve(0, 16);
    // The first range starts at the block's end rounded up to 16. Because Reserve counts that
    // padding in Size, writing the whole block leaves the file position right there. Each range
    // then follows the last with no gap: ranges of 0x2000 and 0x100 bytes starting at 0x5A0 end at
    // 0x25A0 and 0x26A0.
    for (ULONG r = 0; r < ranges.Count(); ++r) {
        DumpRange& range = ranges.Ranges()[r];
        range.rva = next;
        next += range.bytes;
        MINIDUMP_MEMORY_DESCRIPTOR descriptor = {};
        descriptor.StartOfMemoryRange = range.start;
        descriptor.Memory.DataSize = range.bytes;
        descriptor.Memory.Rva = range.rva;
        block->Put(memoryList + sizeof(ULONG32) + r * sizeof(descriptor), descriptor);
    }
}

// A short write counts as a failure, just like an error.
bool WriteAll(HANDLE file, const void* bytes, ULONG count) {
    DWORD written = 0;
    return WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

// A range that can no longer be read is written as zeros, so every offset
// after it stays true.
bool WriteRange(HANDLE file, const DumpRange& range) {
    if (WriteAll(file, reinterpret_cast<const void*>(range.start), range.bytes)) {
        return true;
    }
    static const BYTE zeros[4096] = {};
    // After a failed or partial write the position goes back to the range's own offset and the
    // whole range is rewritten as zeros; a 10,000-byte range goes out as 4096, 4096 and 1808
    // bytes.
    SetFilePointer(file, static_cast<LONG>(range.rva), nullptr, FILE_BEGIN);
    for (ULONG done = 0; done < range.bytes;) {
        const ULONG chunk = range.bytes - done < sizeof(zeros) ? range.bytes - done : sizeof(zeros);
        if (!WriteAll(file, zeros, chunk)) {
            return false;
        }
        done += chunk;
    }
    return true;
}

}  // namespace

// Runs at start-up, off the crash path. It resolves what the snapshot and unloaded-module code
// need and records the system facts, so writing a dump needs no lookups of its own.
void PrepareMinidumpWriter() {
    PrepareProcessSnapshot();
    PrepareUnloadedModules();
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    g_systemInfo.ProcessorArchitecture = system.wProcessorArchitecture;
    g_systemInfo.ProcessorLevel = system.wProcessorLevel;
    g_systemInfo.ProcessorRevision = system.wProcessorRevision;
    g_systemInfo.NumberOfProcessors = static_cast<UCHAR>(system.dwNumberOfProcessors);
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    // RtlGetVersion is looked up in ntdll at run time. When it is missing or fails, the version
    // fields stay zero and the service-pack string stays empty.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto getVersion = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                  reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                            : nullptr;
    // A non-negative NTSTATUS is success.
    if (getVersion && getVersion(&version) >= 0) {
        g_systemInfo.ProductType = version.wProductType;
        g_systemInfo.MajorVersion = version.dwMajorVersion;
        g_systemInfo.MinorVersion = version.dwMinorVersion;
        g_systemInfo.BuildNumber = version.dwBuildNumber;
        g_systemInfo.PlatformId = version.dwPlatformId;
        g_systemInfo.SuiteMask = version.wSuiteMask;
        // Counts at most 127 characters, so the copy always fits the 128-character buffer; the
        // byte count is characters times two.
        g_servicePackBytes = static_cast<ULONG>(wcsnlen(version.szCSDVersion, 127) * 2);
        memcpy(g_servicePack, version.szCSDVersion, g_servicePackBytes);
    }
#if defined(_WIN64)
    // Each feature index from 0 to 63 that IsProcessorFeaturePresent reports sets the same bit of
    // the first 64-bit word.
    for (ULONG feature = 0; feature < 64; ++feature) {
        if (IsProcessorFeaturePresent(feature)) {
            g_systemInfo.Cpu.OtherCpuInfo.ProcessorFeatures[0] |= ULONG64(1) << feature;
        }
    }
#else
    // Leaf 0 gives the vendor in ebx, edx and ecx, stored in that order; leaf 1 gives the version
    // in eax and the feature flags in edx.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        g_systemInfo.Cpu.X86CpuInfo.VendorId[0] = ebx;
        g_systemInfo.Cpu.X86CpuInfo.VendorId[1] = edx;
        g_systemInfo.Cpu.X86CpuInfo.VendorId[2] = ecx;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
            g_systemInfo.Cpu.X86CpuInfo.VersionInformation = eax;
            g_systemInfo.Cpu.X86CpuInfo.FeatureInformation = edx;
        }
    }
#endif
}

bool WriteMinidump(HANDLE file, const MinidumpRequest& request) {
    // Released when WriteMinidump returns, together with everything the snapshot points into;
    // nothing taken from it outlives the call.
    CDumpArena arena(kSnapshotArenaBytes);
    ProcessSnapshot snapshot;
    // The modules first, while every thread still runs: one of them may be
    // changing the loader's list and must be able to finish.
    TakeModules(&arena, &snapshot);
    const CONTEXT* exceptionContext =
        request.exception ? request.exception->ContextRecord : nullptr;
    TakeThreads(&arena, request.exceptionThreadId, exceptionContext, &snapshot);
    // Read once every other thread is stopped: none is then freeing a library.
    snapshot.unloadedCount = TakeUnloadedModules(&arena, &snapshot.unloaded);

    // One stack and one code window for each thread, plus one more window for the fault's program
    // counter.
    CRangeList ranges(arena.TakeArray<DumpRange>(2 * snapshot.threadCount + 1),
                      2 * snapshot.threadCount + 1);
    // Stacks are added before any window, so when a window overlaps a stack the window is the one
    // dropped. A thread with no stack bytes adds nothing.
    for (ULONG i = 0; i < snapshot.threadCount; ++i) {
        ranges.Add(snapshot.threads[i].stackStart, snapshot.threads[i].stackBytes);
    }
    for (ULONG i = 0; i < snapshot.threadCount; ++i) {
        if (snapshot.threads[i].context) {
            ranges.AddWindow(ProgramCounterOf(*snapshot.threads[i].context));
        }
    }
    CONTEXT faulting;
    // Copied first because the pointer is as the faulting thread handed it over, and its memory
    // may not be readable.
    if (exceptionContext && CopyOwnMemory(&faulting, exceptionContext, sizeof(faulting))) {
        ranges.AddWindow(ProgramCounterOf(faulting));
    }

    CDumpBlock measure(nullptr);
    LayOut(&measure, snapshot, ranges, request);
    CDumpArena blockArena(measure.Size());
    BYTE* data = static_cast<BYTE*>(blockArena.Take(measure.Size()));
    // If the block's pages cannot be committed, Take returns null and nothing is written to the
    // file.
    if (!data) {
        return false;
    }
    CDumpBlock block(data);
    LayOut(&block, snapshot, ranges, request);
    if (!WriteAll(file, data, block.Size())) {
        return false;
    }
    bool whole = true;
    // Stops at the first range that cannot be written even as zeros and reports failure; the
    // ranges after it are then missing from the file.
    for (ULONG r = 0; r < ranges.Count() && whole; ++r) {
        whole = WriteRange(file, ranges.Ranges()[r]);
    }
    return whole;
}
