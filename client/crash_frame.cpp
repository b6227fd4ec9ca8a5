#include "client/crash_frame.h"

#include <windows.h>

#include <dbghelp.h>

#include <algorithm>
#include <map>
#include <memory>

#include "client/mapped_file.h"
#include "client/pe_layout.h"

namespace {

constexpr ULONG32 kMinidumpSignature = 0x504D444D;  // "MDMP"

// Where the stack pointer lies in each architecture's CONTEXT record, read by
// offset since this program's CONTEXT is only one of them.
constexpr size_t kAmd64StackPointer = 0x98;  // Rsp
constexpr size_t kAmd64ContextSize = 0x4D0;
constexpr size_t kX86StackPointer = 0xC4;  // Esp
constexpr size_t kX86ContextSize = 0x2CC;

// The longest call instruction the check knows: FF /2 with a SIB byte and a
// 32-bit displacement.
constexpr size_t kLongestCall = 7;

std::wstring Lowercase(std::wstring text) {
    if (!text.empty()) {
        CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    }
    return text;
}

std::wstring WithoutLongPrefix(const std::wstring& path) {
    return path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
}

std::wstring WithoutTrailingSeparator(std::wstring path) {
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return path;
}

// The length of an FF /r instruction whose opcode byte is at[0], from its
// ModRM and SIB bytes; 0 when the bytes given end before the SIB byte.
size_t FfInstructionLength(const uint8_t* at, size_t available) {
    const unsigned mod = at[1] >> 6;
    const unsigned rm = at[1] & 7;
    if (mod == 3) {
        return 2;
    }
    size_t length = 2;
    unsigned sibBase = 0;
    if (rm == 4) {
        if (available < 3) {
            return 0;
        }
        sibBase = at[2] & 7;
        ++length;
    }
    if (mod == 1) {
        length += 1;
    } else if (mod == 2) {
        length += 4;
    } else if (rm == 5 || (rm == 4 && sibBase == 5)) {
        length += 4;  // disp32 alone: absolute, RIP-relative, or SIB without base
    }
    return length;
}

// A module's file on disk, opened once for all the words that point into it.
struct ModuleFile {
    bool usable = false;
    CMappedFile file;
    PeLayout layout;
};

// The stack's words from the faulting thread's stack pointer up, as the dump
// holds them, across adjacent memory ranges.
struct StackWords {
    unsigned pointerSize = 0;
    std::vector<uint8_t> bytes;
};

template <typename T>
bool StreamOf(const CMappedFile& dump, ULONG type, const T** data, ULONG* size) {
    PMINIDUMP_DIRECTORY directory = nullptr;
    void* stream = nullptr;
    ULONG streamSize = 0;
    if (!MiniDumpReadDumpStream(const_cast<uint8_t*>(dump.Data()), type, &directory, &stream,
                                &streamSize) ||
        !stream) {
        return false;
    }
    uint64_t offset = static_cast<const uint8_t*>(stream) - dump.Data();
    if (offset > dump.Size() || dump.Size() - offset < streamSize || streamSize < sizeof(T)) {
        return false;
    }
    *data = static_cast<const T*>(stream);
    *size = streamSize;
    return true;
}

bool InsideFile(const CMappedFile& dump, uint64_t rva, uint64_t size) {
    return rva <= dump.Size() && dump.Size() - rva >= size;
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
bool ReadStack(const CMappedFile& dump, StackWords* stack) {
    uint64_t next = 0;
    if (!StackPointerOf(dump, &next, &stack->pointerSize)) {
        return false;
    }
    const MINIDUMP_MEMORY_LIST* list = nullptr;
    ULONG size = 0;
    if (!StreamOf(dump, MemoryListStream, &list, &size)) {
        return false;
    }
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
    return !stack->bytes.empty();
}

// Whether the bytes before rva in the module's file end with a call.
bool CallBefore(const ModuleFile& module, uint64_t rva) {
    for (size_t count = kLongestCall; count >= 1; --count) {
        uint64_t offset = 0;
        if (rva >= count && PeFileBytes(module.layout, module.file.Size(),
                                        static_cast<uint32_t>(rva - count), count, &offset)) {
            return EndsWithCall(module.file.Data() + offset, count);
        }
    }
    return false;
}

}  // namespace

std::vector<std::wstring> WindowsFolders() {
    std::vector<std::wstring> folders;
    wchar_t path[MAX_PATH];
    UINT n = GetWindowsDirectoryW(path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        folders.push_back(std::wstring(path, n));
    }
    n = GetSystemWindowsDirectoryW(path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        folders.push_back(std::wstring(path, n));
    }
    return folders;
}

bool IsInsideFolders(const std::wstring& path, const std::vector<std::wstring>& folders) {
    const std::wstring file = Lowercase(WithoutLongPrefix(path));
    for (const std::wstring& folder : folders) {
        const std::wstring prefix = Lowercase(WithoutTrailingSeparator(folder)) + L"\\";
        if (prefix.size() > 1 && file.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

bool IsPluginModulePath(const std::wstring& path, const std::vector<std::wstring>& windowsFolders) {
    const std::wstring file = Lowercase(path);
    const bool program = file.size() >= 4 && file.compare(file.size() - 4, 4, L".exe") == 0;
    return !path.empty() && !program && !IsInsideFolders(path, windowsFolders);
}

bool EndsWithCall(const uint8_t* before, size_t count) {
    if (count >= 5 && before[count - 5] == 0xE8) {
        return true;
    }
    for (size_t length = 2; length <= kLongestCall && length <= count; ++length) {
        const uint8_t* at = before + count - length;
        if (at[0] == 0xFF && (at[1] >> 3 & 7) == 2 && FfInstructionLength(at, length) == length) {
            return true;
        }
    }
    return false;
}

bool FirstAcceptedWord(const uint8_t* stack, size_t size, unsigned pointerSize,
                       const std::function<bool(uint64_t)>& accept, size_t* index) {
    if (pointerSize != 4 && pointerSize != 8) {
        return false;
    }
    for (size_t at = 0; at + pointerSize <= size; at += pointerSize) {
        if (accept(ReadWord(stack + at, pointerSize))) {
            *index = at;
            return true;
        }
    }
    return false;
}

bool FindCrashFrame(const std::wstring& dumpPath, const DumpContents& dump, CrashFrame* frame) {
    const std::vector<std::wstring> windows = WindowsFolders();
    const DumpModule* faulting = dump.FaultingModule();
    if (faulting && IsPluginModulePath(faulting->path, windows)) {
        *frame = {faulting->path, faulting->base, dump.exception.address, true};
        return true;
    }
    CMappedFile file;
    std::string error;
    StackWords stack;
    if (!file.Open(dumpPath, &error) || file.Size() < sizeof(MINIDUMP_HEADER) ||
        reinterpret_cast<const MINIDUMP_HEADER*>(file.Data())->Signature != kMinidumpSignature ||
        !ReadStack(file, &stack)) {
        return false;
    }
    std::map<size_t, std::unique_ptr<ModuleFile>> opened;
    auto moduleFile = [&](size_t index) -> const ModuleFile& {
        std::unique_ptr<ModuleFile>& module = opened[index];
        if (!module) {
            module.reset(new ModuleFile);
            const std::wstring& path = dump.modules[index].path;
            module->usable =
                module->file.Open(WithoutLongPrefix(path), &error) &&
                ReadPeLayout(module->file.Data(), module->file.Size(), &module->layout, &error);
        }
        return *module;
    };
    const DumpModule* caller = nullptr;
    auto isReturnAddress = [&](uint64_t word) {
        for (size_t i = 0; i < dump.modules.size(); ++i) {
            const DumpModule& m = dump.modules[i];
            if (word <= m.base || word - m.base >= m.size || !IsPluginModulePath(m.path, windows)) {
                continue;
            }
            const ModuleFile& module = moduleFile(i);
            if (module.usable && CallBefore(module, word - m.base)) {
                caller = &m;
                return true;
            }
        }
        return false;
    };
    size_t index = 0;
    if (!FirstAcceptedWord(stack.bytes.data(), stack.bytes.size(), stack.pointerSize,
                           isReturnAddress, &index)) {
        return false;
    }
    *frame = {caller->path, caller->base, ReadWord(stack.bytes.data() + index, stack.pointerSize),
              false};
    return true;
}
