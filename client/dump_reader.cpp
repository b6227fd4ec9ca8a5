#include "client/dump_reader.h"

#include <windows.h>

#include <dbghelp.h>

#include <cstring>

#include "foundation/unique_resource.h"

namespace {

constexpr ULONG32 kMinidumpSignature = 0x504D444D;  // "MDMP"

// A read-only view of a whole file.
struct MappedFile {
    CUniqueFile file;
    CUniqueFileMapping mapping;
    CUniqueMappedView view;
    uint64_t size = 0;
};

bool MapWholeFile(const std::wstring& path, MappedFile* mapped) {
    mapped->file.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!mapped->file || !GetFileSizeEx(mapped->file.Get(), &size) || size.QuadPart == 0) {
        return false;
    }
    mapped->size = static_cast<uint64_t>(size.QuadPart);
    mapped->mapping.Reset(
        CreateFileMappingW(mapped->file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapped->mapping) {
        return false;
    }
    mapped->view.Reset(MapViewOfFile(mapped->mapping.Get(), FILE_MAP_READ, 0, 0, 0));
    return mapped->view.IsValid();
}

// A stream's bytes, checked to lie inside the file.
bool ReadStream(const MappedFile& mapped, ULONG type, const void** data, ULONG* size) {
    PMINIDUMP_DIRECTORY directory = nullptr;
    void* stream = nullptr;
    ULONG streamSize = 0;
    if (!MiniDumpReadDumpStream(const_cast<void*>(mapped.view.Get()), type, &directory, &stream,
                                &streamSize) ||
        !stream) {
        return false;
    }
    uint64_t offset =
        static_cast<const char*>(stream) - static_cast<const char*>(mapped.view.Get());
    if (offset > mapped.size || mapped.size - offset < streamSize) {
        return false;
    }
    *data = stream;
    *size = streamSize;
    return true;
}

// The exception record of a mapped dump.
bool ReadException(const MappedFile& mapped, DumpException* exception) {
    const void* data = nullptr;
    ULONG size = 0;
    if (!ReadStream(mapped, ExceptionStream, &data, &size) ||
        size < sizeof(MINIDUMP_EXCEPTION_STREAM)) {
        return false;
    }
    const auto* stream = static_cast<const MINIDUMP_EXCEPTION_STREAM*>(data);
    const MINIDUMP_EXCEPTION& record = stream->ExceptionRecord;
    *exception = DumpException();
    exception->code = record.ExceptionCode;
    exception->address = record.ExceptionAddress;
    exception->threadId = stream->ThreadId;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        exception->hasAccessInfo = true;
        exception->accessKind = record.ExceptionInformation[0];
        exception->accessAddress = record.ExceptionInformation[1];
    }
    return true;
}

// A name stored in the dump: a length in bytes and UTF-16 text, bounds-checked.
std::wstring DumpString(const MappedFile& mapped, RVA rva) {
    if (rva > mapped.size || mapped.size - rva < sizeof(ULONG32)) {
        return std::wstring();
    }
    const auto* text =
        reinterpret_cast<const MINIDUMP_STRING*>(static_cast<const char*>(mapped.view.Get()) + rva);
    uint64_t bytes = text->Length;
    if (mapped.size - rva - sizeof(ULONG32) < bytes) {
        return std::wstring();
    }
    return std::wstring(text->Buffer, static_cast<size_t>(bytes / sizeof(wchar_t)));
}

void ReadModules(const MappedFile& mapped, std::vector<DumpModule>* modules) {
    const void* data = nullptr;
    ULONG size = 0;
    if (!ReadStream(mapped, ModuleListStream, &data, &size) || size < sizeof(ULONG32)) {
        return;
    }
    const auto* list = static_cast<const MINIDUMP_MODULE_LIST*>(data);
    uint64_t room = (size - sizeof(ULONG32)) / sizeof(MINIDUMP_MODULE);
    for (uint64_t i = 0; i < list->NumberOfModules && i < room; ++i) {
        const MINIDUMP_MODULE& m = list->Modules[i];
        modules->push_back({m.BaseOfImage, m.SizeOfImage, DumpString(mapped, m.ModuleNameRva)});
    }
}

// The server's crash note, when the dump has a whole one.
bool ReadNote(const MappedFile& mapped, wire::CrashNote* note) {
    const void* data = nullptr;
    ULONG size = 0;
    if (!ReadStream(mapped, wire::kCrashNoteStreamType, &data, &size) ||
        size < sizeof(wire::CrashNote)) {
        return false;
    }
    memcpy(note, data, sizeof(*note));
    if (note->magic != wire::kCrashNoteMagic || note->size != sizeof(wire::CrashNote)) {
        return false;
    }
    // Terminated whatever the file holds.
    note->ownerRequest[wire::kCrashNoteTextRoom - 1] = 0;
    note->currentRequest[wire::kCrashNoteTextRoom - 1] = 0;
    note->step[wire::kCrashNoteStepRoom - 1] = 0;
    note->lastHostCall[wire::kCrashNoteStepRoom - 1] = 0;
    return true;
}

}  // namespace

const DumpModule* DumpContents::FaultingModule() const {
    for (const DumpModule& m : modules) {
        if (exception.address >= m.base && exception.address - m.base < m.size) {
            return &m;
        }
    }
    return nullptr;
}

bool ReadDump(const std::wstring& path, DumpContents* contents) {
    MappedFile mapped;
    if (!MapWholeFile(path, &mapped) || mapped.size < sizeof(MINIDUMP_HEADER) ||
        static_cast<const MINIDUMP_HEADER*>(mapped.view.Get())->Signature != kMinidumpSignature ||
        !ReadException(mapped, &contents->exception)) {
        return false;
    }
    contents->modules.clear();
    ReadModules(mapped, &contents->modules);
    contents->hasNote = ReadNote(mapped, &contents->note);
    return true;
}

bool ReadDumpException(const std::wstring& path, DumpException* exception) {
    DumpContents contents;
    if (!ReadDump(path, &contents)) {
        return false;
    }
    *exception = contents.exception;
    return true;
}
