/*
 * Reads a minidump through a mapped file into DumpContents: the exception record, the loaded and
 * unloaded module lists, the server's crash note, and a span of the faulting thread's stack.
 * ReadDump requires a valid header and an exception stream. The other parts are left empty or
 * false when missing or malformed. Every stream comes through StreamOf, which checks it against
 * the file, and each record read inside is checked again against the stream or file size. The
 * stack read first takes the stack pointer and pointer size from the exception context and system
 * information, then gathers captured memory from there. Values are copied into owning strings and
 * vectors, since the CMappedFile is a local of ReadDump.
 */
#include "client/dump_reader.h"

#include <windows.h>

#include <dbghelp.h>

#include <algorithm>
#include <cstring>

#include "client/mapped_file.h"
#include "client/pe_layout.h"

namespace {

constexpr ULONG32 kMinidumpSignature = 0x504D444D;  // "MDMP"

// Where the stack pointer lies in each architecture's CONTEXT record, read by
// offset since this program's CONTEXT is only one of them.
constexpr size_t kAmd64StackPointer = 0x98;  // Rsp
// Least DataSize for each context layout. The size tells the layouts apart in StackPointerOf.
constexpr size_t kAmd64ContextSize = 0x4D0;
constexpr size_t kX86StackPointer = 0xC4;  // Esp
constexpr size_t kX86ContextSize = 0x2CC;

// Written as a subtraction rather than rva + size <= Size(), so a huge size cannot overflow.
// Example: Size 100, rva 90, size 20 gives 10 < 20, so false.
bool InsideFile(const CMappedFile& dump, uint64_t rva, uint64_t size) {
    return rva <= dump.Size() && dump.Size() - rva >= size;
}

// A stream's bytes, checked to lie inside the file and to hold at least a T.
template <typename T>
bool StreamOf(const CMappedFile& dump, ULONG type, const T** data, ULONG* size) {
    PMINIDUMP_DIRECTORY directory = nullptr;
    void* stream = nullptr;
    ULONG streamSize = 0;
    // The API takes a non-const base pointer, hence the const_cast.
    if (!MiniDumpReadDumpStream(const_cast<uint8_t*>(dump.Data()), type, &directory, &stream,
                                &streamSize) ||
        !stream) {
        return false;
    }
    // The returned pointer is checked by its offset from the file start, so a directory entry past
    // the end is refused. The sizeof(T) check lets callers read T's fixed fields.
    const uint64_t offset = static_cast<const uint8_t*>(stream) - dump.Data();
    if (!InsideFile(dump, offset, streamSize) || streamSize < sizeof(T)) {
        return false;
    }
    *data = static_cast<const T*>(stream);
    *size = streamSize;
    return true;
}

// The exception record of a mapped dump.
bool ReadException(const CMappedFile& dump, DumpException* exception) {
    const MINIDUMP_EXCEPTION_STREAM* stream = nullptr;
    ULONG size = 0;
    if (!StreamOf(dump, ExceptionStream, &stream, &size)) {
        return false;
    }
    const MINIDUMP_EXCEPTION& record = stream->ExceptionRecord;
    *exception = DumpException();
    exception->code = record.ExceptionCode;
    exception->address = record.ExceptionAddress;
    exception->threadId = stream->ThreadId;
    // For access violations, the first two information entries are the access kind and the
    // address. With fewer parameters, hasAccessInfo stays false.
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        exception->hasAccessInfo = true;
        exception->accessKind = record.ExceptionInformation[0];
        exception->accessAddress = record.ExceptionInformation[1];
    }
    return true;
}

// A name stored in the dump: a length in bytes and UTF-16 text, bounds-checked.
std::wstring DumpString(const CMappedFile& dump, RVA rva) {
    // The ULONG32 length is checked first, then Length bytes after it. Any failure gives an empty
    // string.
    if (!InsideFile(dump, rva, sizeof(ULONG32))) {
        return std::wstring();
    }
    const auto* text = reinterpret_cast<const MINIDUMP_STRING*>(dump.Data() + rva);
    const uint64_t bytes = text->Length;
    if (!InsideFile(dump, rva + sizeof(ULONG32), bytes)) {
        return std::wstring();
    }
    // Example: Length 10 gives 5 characters; an odd byte count drops its last byte.
    return std::wstring(text->Buffer, static_cast<size_t>(bytes / sizeof(wchar_t)));
}

void ReadModules(const CMappedFile& dump, std::vector<DumpModule>* modules) {
    const MINIDUMP_MODULE_LIST* list = nullptr;
    ULONG size = 0;
    if (!StreamOf(dump, ModuleListStream, &list, &size)) {
        return;
    }
    // How many whole entries fit after the 4-byte count. StreamOf guarantees size >=
    // sizeof(MINIDUMP_MODULE_LIST), so the subtraction cannot wrap.
    const uint64_t room = (size - sizeof(ULONG32)) / sizeof(MINIDUMP_MODULE);
    // Capping by room keeps a count larger than the stream from reading past it.
    for (uint64_t i = 0; i < list->NumberOfModules && i < room; ++i) {
        const MINIDUMP_MODULE& m = list->Modules[i];
        modules->push_back({m.BaseOfImage, m.SizeOfImage, DumpString(dump, m.ModuleNameRva)});
    }
}

// The unloaded-module list: a header (its own size, an entry's size, the
// count), then the entries: base, size, checksum, time stamp, name.
void ReadUnloadedModules(const CMappedFile& dump, std::vector<DumpModule>* modules) {
    constexpr ULONG kUnloadedModuleListStream = 14;
    // The least header is three ULONG32 fields. The least entry covers what is read: base at 0,
    // size at 8, and the name RVA at 20.
    constexpr uint32_t kLeastHeader = 12, kLeastEntry = 24;
    const uint8_t* list = nullptr;
    ULONG size = 0;
    if (!StreamOf(dump, kUnloadedModuleListStream, &list, &size) || size < kLeastHeader) {
        return;
    }
    const uint32_t header = ReadLe32(list), entry = ReadLe32(list + 4), count = ReadLe32(list + 8);
    // The sizes come from the stream itself. Entries longer than 24 bytes are stepped over whole,
    // reading only the first fields.
    if (header < kLeastHeader || entry < kLeastEntry || header > size) {
        return;
    }
    // Entry i fits when header+(i+1)*entry <= size. Example: size 60, header 12, entry 24 lets i=0
    // and i=1 through (ending at 36 and 60), then stops whatever count says.
    for (uint64_t i = 0; i < count && header + (i + 1) * entry <= size; ++i) {
        const uint8_t* e = list + header + i * entry;
        // The 64-bit base is built from two 32-bit halves, low half first.
        const uint64_t base = ReadLe32(e) | uint64_t(ReadLe32(e + 4)) << 32;
        modules->push_back({base, ReadLe32(e + 8), DumpString(dump, ReadLe32(e + 20))});
    }
}

// The server's crash note, when the dump has a whole one.
bool ReadNote(const CMappedFile& dump, wire::CrashNote* note) {
    const wire::CrashNote* stored = nullptr;
    ULONG size = 0;
    if (!StreamOf(dump, wire::kCrashNoteStreamType, &stored, &size)) {
        return false;
    }
    // StreamOf has checked size >= sizeof(CrashNote), so the copy stays inside the stream.
    memcpy(note, stored, sizeof(*note));
    // A wrong magic or size gives false, leaving hasNote false even though the note was already
    // overwritten.
    if (note->magic != wire::kCrashNoteMagic || note->size != sizeof(wire::CrashNote)) {
        return false;
    }
    // Terminated whatever the file holds.
    note->ownerRequest[wire::kCrashNoteTextRoom - 1] = 0;
    note->currentRequest[wire::kCrashNoteTextRoom - 1] = 0;
    note->step[wire::kCrashNoteStepRoom - 1] = 0;
    note->lastHostCall[wire::kCrashNoteStepRoom - 1] = 0;
    note->deniedWrite[wire::kCrashNoteTextRoom - 1] = 0;
    return true;
}

uint64_t ReadWord(const uint8_t* p, unsigned pointerSize) {
    uint64_t value = ReadLe32(p);
    if (pointerSize == 8) {
        value |= uint64_t(ReadLe32(p + 4)) << 32;
    }
    return value;
}

// The faulting thread's stack pointer and pointer size, from the exception
// stream's context and the system information's processor architecture.
bool StackPointerOf(const CMappedFile& dump, uint64_t* stackPointer, unsigned* pointerSize) {
    const MINIDUMP_EXCEPTION_STREAM* exception = nullptr;
    const MINIDUMP_SYSTEM_INFO* system = nullptr;
    ULONG size = 0;
    // Both streams are required; size is reused because only StreamOf's minimum-size check matters
    // here.
    if (!StreamOf(dump, ExceptionStream, &exception, &size) ||
        !StreamOf(dump, SystemInfoStream, &system, &size)) {
        return false;
    }
    const MINIDUMP_LOCATION_DESCRIPTOR context = exception->ThreadContext;
    if (!InsideFile(dump, context.Rva, context.DataSize)) {
        return false;
    }
    const uint8_t* record = dump.Data() + context.Rva;
    // A 32-bit process on 64-bit Windows may name the machine's architecture;
    // its context record's size tells it apart.
    if (system->ProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 &&
        context.DataSize >= kAmd64ContextSize) {
        *pointerSize = 8;
        *stackPointer = ReadWord(record + kAmd64StackPointer, 8);
        return true;
    }
    if ((system->ProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ||
         system->ProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) &&
        context.DataSize >= kX86ContextSize) {
        *pointerSize = 4;
        *stackPointer = ReadWord(record + kX86StackPointer, 4);
        return true;
    }
    return false;
}

// Up to kCrashStackScanBytes of captured memory from the stack pointer on.
void ReadStack(const CMappedFile& dump, DumpStack* stack) {
    uint64_t next = 0;
    unsigned pointerSize = 0;
    const MINIDUMP_MEMORY_LIST* list = nullptr;
    ULONG size = 0;
    if (!StackPointerOf(dump, &next, &pointerSize) ||
        !StreamOf(dump, MemoryListStream, &list, &size)) {
        return;
    }
    // The same room bound as for modules, applied to memory descriptors.
    const uint64_t room = (size - sizeof(ULONG32)) / sizeof(MINIDUMP_MEMORY_DESCRIPTOR);
    const uint64_t count = std::min<uint64_t>(list->NumberOfMemoryRanges, room);
    // Each pass takes the range holding the next address; ranges the writer
    // split where the stack goes on are joined.
    for (bool found = true; found && stack->bytes.size() < kCrashStackScanBytes;) {
        found = false;
        for (uint64_t i = 0; i < count; ++i) {
            const MINIDUMP_MEMORY_DESCRIPTOR& range = list->MemoryRanges[i];
            const uint64_t start = range.StartOfMemoryRange;
            const uint64_t length = range.Memory.DataSize;
            // A range whose data lies outside the file is skipped, not fatal.
            if (next < start || next - start >= length ||
                !InsideFile(dump, range.Memory.Rva, length)) {
                continue;
            }
            const uint64_t skip = next - start;
            const uint64_t take =
                std::min<uint64_t>(length - skip, kCrashStackScanBytes - stack->bytes.size());
            const uint8_t* from = dump.Data() + range.Memory.Rva + skip;
            stack->bytes.insert(stack->bytes.end(), from, from + take);
            next += take;
            found = true;
            break;
        }
    }
    // pointerSize is set only with bytes, so an empty stack keeps its default.
    if (!stack->bytes.empty()) {
        stack->pointerSize = pointerSize;
    }
}

}  // namespace

// Returns the first module whose [base, base+size) holds the exception address, or null. The test
// is written with a subtraction so it cannot overflow.
const DumpModule* DumpContents::FaultingModule() const {
    for (const DumpModule& m : modules) {
        if (exception.address >= m.base && exception.address - m.base < m.size) {
            return &m;
        }
    }
    return nullptr;
}

// Returns the same kind of range match over the unloaded list, for any address.
const DumpModule* DumpContents::UnloadedModuleAt(uint64_t address) const {
    for (const DumpModule& m : unloaded) {
        if (address >= m.base && address - m.base < m.size) {
            return &m;
        }
    }
    return nullptr;
}

bool ReadDump(const std::wstring& path, DumpContents* contents) {
    CMappedFile dump;
    std::string error;
    // The header size is checked before Signature is read. A missing exception stream fails the
    // whole read.
    if (!dump.Open(path, &error) || dump.Size() < sizeof(MINIDUMP_HEADER) ||
        reinterpret_cast<const MINIDUMP_HEADER*>(dump.Data())->Signature != kMinidumpSignature ||
        !ReadException(dump, &contents->exception)) {
        return false;
    }
    // Cleared because the readers append; on a failed read above, contents are left as they were.
    contents->modules.clear();
    ReadModules(dump, &contents->modules);
    contents->unloaded.clear();
    ReadUnloadedModules(dump, &contents->unloaded);
    contents->hasNote = ReadNote(dump, &contents->note);
    // Reset because ReadStack appends and sets pointerSize only when it found bytes.
    contents->stack = DumpStack();
    ReadStack(dump, &contents->stack);
    return true;
}
