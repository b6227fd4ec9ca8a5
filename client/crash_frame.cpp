/*
 * Finds the plug-in code behind a crash, from a dump that has already been read. FindCrashFrame
 * first tries the exception address, which is enough when its module counts as a plug-in's.
 * Otherwise it walks the captured stack words in order through FirstAcceptedWord. The predicate it
 * passes matches each word against the dump's modules. For a plug-in module it maps that module's
 * file from disk and uses EndsWithCall to check whether the bytes before that offset end in a
 * call. Opened files are cached by module index for the whole scan, so each one is opened at most
 * once per FindCrashFrame.
 */
#include "client/crash_frame.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>

#include "client/mapped_file.h"
#include "client/pe_layout.h"
#include "foundation/path_text.h"
#include "foundation/windows_folders.h"

namespace {

// The longest call instruction the check knows: FF /2 with a SIB byte and a
// 32-bit displacement.
constexpr size_t kLongestCall = 7;

// The length of an FF /r instruction whose opcode byte is at[0], from its
// ModRM and SIB bytes; 0 when the bytes given end before the SIB byte.
size_t FfInstructionLength(const uint8_t* at, size_t available) {
    // mod and rm come from the ModRM byte at[1]. A mod of 3 means a register operand with nothing
    // after it, so FF D0 is 2 bytes.
    const unsigned mod = at[1] >> 6;
    const unsigned rm = at[1] & 7;
    if (mod == 3) {
        return 2;
    }
    size_t length = 2;
    unsigned sibBase = 0;
    // When rm is 4 and mod is not 3, a SIB byte follows, and the given bytes must reach it before
    // its base field is read.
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
    // Set only when the file opened and its PE layout was read; CallBefore is never asked about a
    // module where it is false.
    bool usable = false;
    CMappedFile file;
    PeLayout layout;
};

uint64_t ReadWord(const uint8_t* p, unsigned pointerSize) {
    uint64_t value = ReadLe32(p);
    if (pointerSize == 8) {
        value |= uint64_t(ReadLe32(p + 4)) << 32;
    }
    return value;
}

// Whether the bytes before rva in the module's file end with a call.
bool CallBefore(const ModuleFile& module, uint64_t rva) {
    // Spans are tried longest first, and the first count whose bytes PeFileBytes can place in the
    // file decides. Shorter counts are tried only when that fails or rva is smaller than the
    // count. EndsWithCall checks every shorter ending inside one span by itself.
    for (size_t count = kLongestCall; count >= 1; --count) {
        uint64_t offset = 0;
        // Checking rva >= count first keeps rva - count from wrapping below zero.
        if (rva >= count && PeFileBytes(module.layout, module.file.Size(),
                                        static_cast<uint32_t>(rva - count), count, &offset)) {
            return EndsWithCall(module.file.Data() + offset, count);
        }
    }
    return false;
}

}  // namespace

std::vector<std::wstring> WindowsFolders() {
    const WindowsFolderNames& names = TheWindowsFolders();
    std::vector<std::wstring> folders;
    if (names.windowsLength > 0) {
        folders.push_back(std::wstring(names.windows, names.windowsLength));
    }
    if (names.systemLength > 0) {
        folders.push_back(std::wstring(names.system, names.systemLength));
    }
    return folders;
}

bool IsInsideFolders(const std::wstring& path, const std::vector<std::wstring>& folders) {
    for (const std::wstring& folder : folders) {
        if (IsInsideFolder(path.c_str(), folder.c_str(), folder.size())) {
            return true;
        }
    }
    return false;
}

bool IsPluginModulePath(const std::wstring& path, const std::vector<std::wstring>& windowsFolders) {
    const std::wstring file = LowerCase(path);
    // The suffix test runs on a lowered copy, so ".EXE" also counts as the program.
    const bool program = file.size() >= 4 && file.compare(file.size() - 4, 4, L".exe") == 0;
    // An empty path is never a plug-in's.
    return !path.empty() && !program && !IsInsideFolders(path, windowsFolders);
}

bool EndsWithCall(const uint8_t* before, size_t count) {
    // E8 rel32 is five bytes, so its opcode sits exactly 5 bytes before the return address.
    if (count >= 5 && before[count - 5] == 0xE8) {
        return true;
    }
    // The FF byte would sit length bytes back. Its ModRM reg field must be 2, which means call,
    // and its decoded length must equal that distance, so the instruction ends right at the return
    // address. Example: FF 15 plus 4 bytes has mod 0 and rm 5, giving 2+4=6.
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
    // Any other size returns false without calling accept.
    if (pointerSize != 4 && pointerSize != 8) {
        return false;
    }
    // Trailing bytes too few for a whole word are never read.
    for (size_t at = 0; at + pointerSize <= size; at += pointerSize) {
        if (accept(ReadWord(stack + at, pointerSize))) {
            *index = at;
            return true;
        }
    }
    return false;
}

bool FindCrashFrame(const DumpContents& dump, CrashFrame* frame) {
    const std::vector<std::wstring> windows = WindowsFolders();
    const DumpModule* faulting = dump.FaultingModule();
    // When the exception address lies in a plug-in module, that address is the frame and no file
    // is opened.
    if (faulting && IsPluginModulePath(faulting->path, windows)) {
        *frame = {faulting->path, faulting->base, dump.exception.address, true};
        return true;
    }
    const DumpStack& stack = dump.stack;
    // Keyed by index into dump.modules. A file that failed to open stays cached with usable false,
    // so it is not retried for later words.
    std::map<size_t, std::unique_ptr<ModuleFile>> opened;
    auto moduleFile = [&](size_t index) -> const ModuleFile& {
        std::unique_ptr<ModuleFile>& module = opened[index];
        if (!module) {
            module.reset(new ModuleFile);
            const std::wstring& path = dump.modules[index].path;
            std::string error;
            module->usable =
                module->file.Open(WithoutLongPathPrefix(path), &error) &&
                ReadPeLayout(module->file.Data(), module->file.Size(), &module->layout, &error);
        }
        return *module;
    };
    const DumpModule* caller = nullptr;
    auto isReturnAddress = [&](uint64_t word) {
        for (size_t i = 0; i < dump.modules.size(); ++i) {
            const DumpModule& m = dump.modules[i];
            // The base itself, and any word at or past base+size, is rejected. The subtraction
            // runs only after word > base, so it cannot wrap.
            if (word <= m.base || word - m.base >= m.size || !IsPluginModulePath(m.path, windows)) {
                continue;
            }
            const ModuleFile& module = moduleFile(i);
            if (module.usable && CallBefore(module, word - m.base)) {
                // Set as a side effect. It is read only after FirstAcceptedWord returns true, so
                // it is always the module of the accepted word.
                caller = &m;
                return true;
            }
        }
        return false;
    };
    size_t index = 0;
    // With no stack bytes no word is read, and false results.
    if (!FirstAcceptedWord(stack.bytes.data(), stack.bytes.size(), stack.pointerSize,
                           isReturnAddress, &index)) {
        return false;
    }
    *frame = {caller->path, caller->base, ReadWord(stack.bytes.data() + index, stack.pointerSize),
              false};
    return true;
}
