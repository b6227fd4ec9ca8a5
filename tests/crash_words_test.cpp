// Crash words: the call-instruction check and the stack word scan that find
// the plug-in's frame behind a crash in Windows' code, the exception codes in
// words, and real crashes of the real server, read from the dumps it wrote.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbghelp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/crash_frame.h"
#include "client/mapped_file.h"
#include "client/pe_layout.h"
#include "client/scan_session.h"
#include "protocol/wire.h"
#include "scanner/crash_words.h"
#include "test_support.h"

namespace {

// Takes the string by value and lowercases the copy byte by byte. The cast to unsigned char keeps
// tolower defined for bytes above 0x7F.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return text;
}

// Each case holds the bytes that end exactly at a return address, and EndsWithCall must say
// whether the instruction ending there is a call. Only E8 rel32 and the FF forms whose ModRM reg
// field is 2 count, and only when their full length ends at the address. For example, in {0xFF,
// 0x50, 0x08} the ModRM byte 0x50 has mod 01, reg 2 and rm 0, so it is a three-byte call
// [rax+disp8]. With a 0x90 appended, that call ends one byte early and the answer is false.
TEST(CrashFrame, CallInstructionsBeforeAReturnAddress) {
    struct Case {
        const char* what;
        std::vector<uint8_t> before;  // the bytes that end at the return address
        // The expected answer from EndsWithCall for these bytes.
        bool call;
    } cases[] = {
        {"call rel32", {0xE8, 0x10, 0x20, 0x30, 0x40}, true},
        {"call rel32 after other code", {0x48, 0x89, 0xC1, 0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, true},
        {"call [rip+disp32]", {0xFF, 0x15, 0x12, 0x34, 0x00, 0x00}, true},
        {"call rax", {0xFF, 0xD0}, true},
        {"call r8 (REX prefix)", {0x41, 0xFF, 0xD0}, true},
        {"call [rax]", {0xFF, 0x10}, true},
        {"call [rax+disp8]", {0xFF, 0x50, 0x08}, true},
        {"call [rax+disp32]", {0xFF, 0x90, 0x00, 0x01, 0x00, 0x00}, true},
        {"call [rsp] (SIB)", {0xFF, 0x14, 0x24}, true},
        {"call [rsp+disp8] (SIB)", {0xFF, 0x54, 0x24, 0x08}, true},
        {"call [rsp+disp32] (SIB)", {0xFF, 0x94, 0x24, 0x00, 0x02, 0x00, 0x00}, true},
        {"call [disp32] (SIB without base)", {0xFF, 0x14, 0x25, 0x00, 0x10, 0x40, 0x00}, true},
        {"call [disp32] (32-bit absolute)", {0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}, true},
        {"jmp rax (FF /4)", {0xFF, 0xE0}, false},
        {"jmp [rip+disp32] (FF /4)", {0xFF, 0x25, 0x12, 0x34, 0x00, 0x00}, false},
        {"push [rax] (FF /6)", {0xFF, 0x30}, false},
        {"inc dword [rax] (FF /0)", {0x90, 0xFF, 0x00}, false},
        {"call [rip+disp32] cut short", {0xFF, 0x15, 0x12, 0x34, 0x00}, false},
        {"SIB without base, cut short", {0xFF, 0x14, 0x25}, false},
        {"call [rax+disp8], one byte too many", {0xFF, 0x50, 0x08, 0x90}, false},
        {"E8 one byte too early", {0xE8, 0x10, 0x20, 0x30, 0x40, 0x50}, false},
        {"E8 too late", {0x90, 0xE8, 0x10, 0x20, 0x30}, false},
        {"mov rcx, rax", {0x48, 0x89, 0xC1}, false},
        {"nothing before", {}, false},
        {"one byte", {0xD0}, false},
    };
    // The case's text is printed on failure, so a wrong answer names its encoding.
    for (const Case& c : cases) {
        EXPECT_EQ(EndsWithCall(c.before.data(), c.before.size()), c.call) << c.what;
    }
}

// The scan reads whole words of pointerSize bytes from offset 0 and reports the byte offset of the
// first accepted word. A trailing partial word is never read. With 4-byte words, offset 0 holds 0
// and offset 4 holds 0x1234, so the index is 4. With 8-byte words the first two words are too big,
// and 0x1800 at offset 16 is taken. A size of 23 leaves only two whole 8-byte words, so nothing is
// found.
TEST(CrashFrame, StackScanTakesTheFirstAcceptedWordAtPointerSteps) {
    // Little-endian words; accepted are values from 0x1000 to 0x1fff.
    const std::vector<uint8_t> stack = {
        0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00,  // 0, 0x1234
        0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // 0x1000, 0x01000000
        0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x1800, 0
    };
    // Accepts the half-open range 0x1000 to 0x1fff.
    auto accept = [](uint64_t word) { return word >= 0x1000 && word < 0x2000; };
    struct Case {
        unsigned pointerSize;
        size_t size;
        bool found;
        size_t index;
    } cases[] = {
        {4, stack.size(), true, 4},   // 0x1234
        {8, stack.size(), true, 16},  // 0x0000123400000000 and 0x0100000000001000 are too big
        {4, 4, false, 0},             // only the first word
        {4, 7, false, 0},             // the second word incomplete
        {8, 23, false, 0},
        {4, 0, false, 0},
        {3, stack.size(), false, 0},  // no such pointer size
    };
    for (const Case& c : cases) {
        // Seeded with 99 so a success that never set the index shows up. The index is compared
        // only when a word was found.
        size_t index = 99;
        EXPECT_EQ(FirstAcceptedWord(stack.data(), c.size, c.pointerSize, accept, &index), c.found)
            << c.pointerSize << " " << c.size;
        if (c.found) {
            EXPECT_EQ(index, c.index) << c.pointerSize << " " << c.size;
        }
    }
}

TEST(CrashFrame, SystemModulesAreThoseInTheWindowsFolder) {
    const std::vector<std::wstring> windows = {L"C:\\Windows", L"D:\\WinSys\\"};
    struct Case {
        const wchar_t* path;
        bool plugin;
    } cases[] = {
        {L"C:\\windows\\system32\\msvcrt.dll", false},
        {L"c:\\WINDOWS\\SysWOW64\\ntdll.dll", false},
        {L"\\\\?\\C:\\Windows\\system32\\kernelbase.dll", false},
        {L"D:\\winsys\\system32\\user32.dll", false},
        {L"C:\\Windows2\\Plugin.dll", true},
        {L"C:\\Program Files\\Vendor\\Plugin.dll", true},
        {L"C:\\users\\me\\Temp\\windows\\Plugin.dll", true},
        {L"C:\\Program Files\\Vessimar\\VessimarScanServer.x64.exe", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        // Utf8 turns the wide path into text the failure message can print.
        EXPECT_EQ(IsPluginModulePath(c.path, windows), c.plugin) << Utf8(c.path);
    }
    // This machine's Windows folder is known, and its DLLs are system modules.
    std::vector<std::wstring> here = WindowsFolders();
    // The folders come from this machine, so the test holds wherever Windows is installed.
    ASSERT_FALSE(here.empty());
    wchar_t system[MAX_PATH];
    // The return value is the length without the terminator, and it bounds the string built below.
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_TRUE(IsInsideFolders(std::wstring(system, n) + L"\\msvcrt.dll", here));
    EXPECT_FALSE(IsInsideFolders(BuiltFile(L"fixture_plugin.dll"), here));
}

// A minidump written by hand: an exception with its thread's context, the
// system information, one stack range and a module list.
class CDumpBuilder {
  public:
    // One entry of the dump's module list: its full path, its load address and its image size in
    // bytes.
    struct Module {
        std::wstring path;
        uint64_t base;
        uint32_t size;
    };

    // pointerSize 8: an x64 dump; 4: an x86 one.
    std::string Build(unsigned pointerSize, const DumpException& exception, uint64_t stackPointer,
                      const std::vector<uint64_t>& stackWords, const std::vector<Module>& modules) {
        // Space for the header and four directory entries is reserved first, so every block that
        // Add appends lands after it. Four matches the exception, system info, memory list and
        // module list streams pushed below. The header and directory are copied into this space
        // last, once every RVA is known.
        bytes_.assign(sizeof(MINIDUMP_HEADER) + 4 * sizeof(MINIDUMP_DIRECTORY), '\0');
        std::vector<MINIDUMP_DIRECTORY> directory;

        // A zeroed context record sized for the architecture. Only the stack pointer is set, at
        // the offset for that architecture's context.
        std::string context(pointerSize == 8 ? 0x4D0 : 0x2CC, '\0');
        memcpy(&context[pointerSize == 8 ? 0x98 : 0xC4], &stackPointer, pointerSize);
        // The context is added first so the exception stream can point at it through its RVA.
        MINIDUMP_LOCATION_DESCRIPTOR contextAt = Add(context.data(), context.size());
        MINIDUMP_EXCEPTION_STREAM stream = {};
        stream.ThreadId = 1234;
        stream.ExceptionRecord.ExceptionCode = exception.code;
        stream.ExceptionRecord.ExceptionAddress = exception.address;
        // Two parameters, the access kind and the touched address, as an access violation record
        // holds them.
        stream.ExceptionRecord.NumberParameters = 2;
        stream.ExceptionRecord.ExceptionInformation[0] = exception.accessKind;
        stream.ExceptionRecord.ExceptionInformation[1] = exception.accessAddress;
        stream.ThreadContext = contextAt;
        directory.push_back({ExceptionStream, Add(&stream, sizeof(stream))});

        MINIDUMP_SYSTEM_INFO system = {};
        // The architecture tells the reader whether pointers and stack words are 8 or 4 bytes
        // wide.
        system.ProcessorArchitecture =
            pointerSize == 8 ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL;
        directory.push_back({SystemInfoStream, Add(&system, sizeof(system))});

        // Each word keeps only its low pointerSize bytes, little-endian. An x86 dump therefore
        // stores the low 32 bits, which hold the whole of the 32-bit bases used by the tests.
        std::string stack;
        for (uint64_t word : stackWords) {
            stack.append(reinterpret_cast<const char*>(&word), pointerSize);
        }
        MINIDUMP_LOCATION_DESCRIPTOR stackAt = Add(stack.data(), stack.size());
        // The memory list is a ULONG32 count of 1 followed by one descriptor. Its range starts at
        // the context's stack pointer, so the dumped stack begins where the scan starts reading.
        std::string memory(sizeof(ULONG32), '\0');
        const ULONG32 one = 1;
        memcpy(&memory[0], &one, sizeof(one));
        MINIDUMP_MEMORY_DESCRIPTOR range = {};
        range.StartOfMemoryRange = stackPointer;
        range.Memory = stackAt;
        memory.append(reinterpret_cast<const char*>(&range), sizeof(range));
        directory.push_back({MemoryListStream, Add(memory.data(), memory.size())});

        // The module list is a count followed by MINIDUMP_MODULE entries. Each entry's name is
        // added as its own block before the list, and the list itself is added only after all of
        // them.
        std::string list(sizeof(ULONG32), '\0');
        const ULONG32 count = static_cast<ULONG32>(modules.size());
        memcpy(&list[0], &count, sizeof(count));
        for (const Module& m : modules) {
            std::string name(sizeof(ULONG32), '\0');
            // The name's length is in bytes and excludes the terminator, which is still written
            // after it. For example, L"C:\\a" gives 8.
            const ULONG32 length = static_cast<ULONG32>(m.path.size() * sizeof(wchar_t));
            memcpy(&name[0], &length, sizeof(length));
            name.append(reinterpret_cast<const char*>(m.path.c_str()),
                        (m.path.size() + 1) * sizeof(wchar_t));
            MINIDUMP_MODULE module = {};
            module.BaseOfImage = m.base;
            module.SizeOfImage = m.size;
            module.ModuleNameRva = Add(name.data(), name.size()).Rva;
            list.append(reinterpret_cast<const char*>(&module), sizeof(module));
        }
        directory.push_back({ModuleListStream, Add(list.data(), list.size())});

        MINIDUMP_HEADER header = {};
        header.Signature = 0x504D444D;  // "MDMP"
        header.Version = MINIDUMP_VERSION;
        header.NumberOfStreams = static_cast<ULONG32>(directory.size());
        // The directory sits straight after the header, in the space reserved at the start.
        header.StreamDirectoryRva = sizeof(MINIDUMP_HEADER);
        memcpy(&bytes_[0], &header, sizeof(header));
        memcpy(&bytes_[sizeof(header)], directory.data(),
               directory.size() * sizeof(MINIDUMP_DIRECTORY));
        // bytes_ is reset at the start of every Build, so each call yields a complete dump of its
        // own.
        return bytes_;
    }

  private:
    // Pads to a multiple of 8 so each block starts aligned, then returns the block's size and RVA.
    // The 32-byte header plus four 12-byte directory entries make 80 bytes, already aligned, so
    // the context starts at RVA 80.
    MINIDUMP_LOCATION_DESCRIPTOR Add(const void* data, size_t size) {
        while (bytes_.size() % 8 != 0) {
            bytes_ += '\0';
        }
        MINIDUMP_LOCATION_DESCRIPTOR at = {static_cast<ULONG32>(size),
                                           static_cast<RVA>(bytes_.size())};
        bytes_.append(static_cast<const char*>(data), size);
        return at;
    }

    // The dump under construction. It is reused only by a later Build, which starts it over.
    std::string bytes_;
};

// RVAs in the fixture DLL: just after the first call rel32 in its first
// section whose target lies in that section (a real return address in its
// code), and in a later section after seven zero bytes (a pointer to its data,
// which no call precedes).
struct FixtureAddresses {
    // Zero means no such place was found; the checks at the end of AddressesInFixture report that.
    uint32_t returnAddress = 0;
    uint32_t data = 0;
};

// Walks each section's raw bytes and maps each file offset to an RVA. In the first section it
// records the end of the first E8 call whose target lies in that section. In later sections it
// records the first place preceded by seven zero bytes. A file or layout that cannot be read fails
// the test and returns zeros.
FixtureAddresses AddressesInFixture(const std::wstring& path) {
    FixtureAddresses found;
    CMappedFile file;
    std::string error;
    PeLayout layout;
    if (!file.Open(path, &error) || !ReadPeLayout(file.Data(), file.Size(), &layout, &error)) {
        ADD_FAILURE() << error;
        return found;
    }
    for (size_t s = 0; s < layout.sections.size(); ++s) {
        const PeSection& section = layout.sections[s];
        // Reading stops at the smaller of the raw and virtual sizes, and never past the file.
        // Every byte looked at is then both in the file and in the mapped image.
        const uint64_t end =
            std::min<uint64_t>(file.Size(), uint64_t(section.rawOffset) +
                                                std::min(section.rawSize, section.virtualSize));
        // Starting seven bytes in keeps the p - 7 look-back inside the section. The bound leaves
        // room for a whole five-byte call.
        for (uint64_t at = section.rawOffset + 7; at + 5 <= end; ++at) {
            const uint8_t* p = file.Data() + at;
            // For example, a section at raw offset 0x400 and virtual address 0x1000 maps file
            // offset 0x410 to RVA 0x1010.
            const uint32_t rva =
                static_cast<uint32_t>(section.virtualAddress + at - section.rawOffset);
            // The rel32 is signed and counts from the end of the call. For example, RVA 0x1010
            // with 0xFFFFFFF0 (-16) gives 0x1010 + 5 - 16 = 0x1005. The target is computed at
            // every offset but is used only where the byte is E8.
            const int64_t target = int64_t(rva) + 5 + int32_t(ReadLe32(p + 1));
            if (s == 0 && !found.returnAddress && p[0] == 0xE8 &&
                target >= section.virtualAddress &&
                target < int64_t(section.virtualAddress) + section.virtualSize) {
                found.returnAddress = rva + 5;
            }
            // Seven zero bytes cover the longest call encodings in the first test, so no call can
            // end at this address.
            if (s > 0 && !found.data && std::all_of(p - 7, p, [](uint8_t b) { return b == 0; })) {
                found.data = rva;
            }
        }
    }
    // Both addresses are needed by the dump test; without them its words would not mean what they
    // claim.
    EXPECT_NE(found.returnAddress, 0u) << "no call in the fixture";
    EXPECT_NE(found.data, 0u) << "no data in the fixture";
    return found;
}

// The word scan over dumps of both architectures: words into the plug-in
// that follow no call (its headers, its data), into Windows' modules, into the program
// and into no module are passed over for the real return address.
TEST(CrashFrame, StackScanOfADumpFindsTheReturnAddressIntoThePlugin) {
    CScratchFolder folder;
    const std::wstring plugin = BuiltFile(L"fixture_plugin.dll");
    const std::wstring program = folder.Path() + L"\\host.exe";
    // The program is a copy of the plug-in itself. A word into it at the same RVA follows the same
    // call, so only its module, not its bytes, sets it apart.
    ASSERT_TRUE(CopyFileW(plugin.c_str(), program.c_str(), FALSE));
    const FixtureAddresses fixture = AddressesInFixture(plugin);
    const uint32_t returnRva = fixture.returnAddress;
    ASSERT_NE(returnRva, 0u);
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    // A real system DLL path, so the runtime module falls inside this machine's Windows folder.
    const std::wstring runtime = std::wstring(system, n) + L"\\msvcrt.dll";

    struct Case {
        unsigned pointerSize;
        uint64_t pluginBase, programBase, runtimeBase, stackPointer;
    } cases[] = {
        {8, 0x7ff612340000, 0x140000000, 0x7ffb00000000, 0x22f000},
        {4, 0x10000000, 0x400000, 0x77000000, 0x19f000},
    };
    for (const Case& c : cases) {
        const std::vector<CDumpBuilder::Module> modules = {
            {program, c.programBase, 0x100000},
            {runtime, c.runtimeBase, 0x100000},
            {plugin, c.pluginBase, 0x100000},
        };
        const std::vector<uint64_t> words = {
            0,
            c.pluginBase + 0x40,             // in its headers: no code before it
            c.pluginBase + fixture.data,     // its data: no call before it
            c.runtimeBase + returnRva,       // a system module
            c.programBase + returnRva,       // the program's own code
            c.pluginBase + 0x100000 + 0x10,  // just past the plug-in's image
            c.pluginBase + returnRva,        // the plug-in's return address
            c.pluginBase + returnRva,
        };
        // What one dump must yield: the frame's address, whether that frame is the fault site
        // itself, and the full sentence.
        struct Fault {
            DumpException exception;
            uint64_t address;  // the frame's
            bool atException;
            std::string words;
        };
        // An execute fault whose address is left unset. The frame expected is the plug-in's return
        // address from the stack, not the fault site.
        DumpException nullCall;
        nullCall.code = EXCEPTION_ACCESS_VIOLATION;
        nullCall.accessKind = 8;
        // The fault lies inside the system runtime, which is passed over, so the frame again comes
        // from the stack scan.
        DumpException inRuntime;
        inRuntime.code = 0xC0000374;
        inRuntime.address = c.runtimeBase + 0x1234;
        // The fault lies inside the plug-in, so the frame is the exception address and the
        // sentence has no "called from".
        DumpException inPlugin;
        inPlugin.code = EXCEPTION_ACCESS_VIOLATION;
        inPlugin.address = c.pluginBase + 0x2345;
        inPlugin.accessKind = 1;
        inPlugin.accessAddress = 0x10;
        char rva[16];
        // Lowercase hex without padding, as the sentence prints the module offset.
        snprintf(rva, sizeof(rva), "0x%x", returnRva);
        const std::string called = std::string(", called from fixture_plugin.dll+") + rva;
        const Fault faults[] = {
            {nullCall, c.pluginBase + returnRva, false, "called a null function pointer" + called},
            {inRuntime, c.pluginBase + returnRva, false, "heap corruption in msvcrt.dll" + called},
            {inPlugin, inPlugin.address, true,
             "access violation writing 0x10 in fixture_plugin.dll+0x2345"},
        };
        for (const Fault& f : faults) {
            const std::wstring path = folder.Path() + L"\\crash.mdmp";
            // Every fault writes a fresh dump over the same file before it is read back.
            ASSERT_TRUE(WriteTestFile(path, CDumpBuilder().Build(c.pointerSize, f.exception,
                                                                 c.stackPointer, words, modules)));
            DumpContents dump;
            ASSERT_TRUE(ReadDump(path, &dump));
            CrashFrame frame;
            ASSERT_TRUE(FindCrashFrame(dump, &frame)) << c.pointerSize;
            EXPECT_EQ(frame.modulePath, plugin) << c.pointerSize;
            EXPECT_EQ(frame.moduleBase, c.pluginBase);
            EXPECT_EQ(frame.address, f.address) << c.pointerSize << " " << f.words;
            EXPECT_EQ(frame.atException, f.atException);
            EXPECT_EQ(DescribeException(dump, &frame), f.words) << c.pointerSize;
        }
    }
}

// Codes with words must agree between ExceptionCodeWords and CodeInWords. Any other code gives a
// null pointer and the words "exception " followed by lowercase hex. For example, 0xC0001234 reads
// as "exception 0xc0001234".
TEST(CrashWords, ExceptionCodesInWords) {
    struct Case {
        uint32_t code;
        const char* words;  // null: unknown
    } cases[] = {
        // One of each kind: the system's, a runtime's, the server's own; the
        // table's ends and codes next to known ones that are not in it.
        {0xC0000005, "access violation"},
        {0xC000008D, "floating-point denormal operand"},
        {0xC0000093, "floating-point underflow"},
        {0xC0000374, "heap corruption"},
        {0xC0000417, "invalid parameter passed to the C runtime"},
        {0x20474343, "unhandled C++ exception (GCC runtime)"},
        {wire::kCrashCodeAbort, "abort() called"},
        {wire::kCrashCodeInvalidParameter, "invalid parameter passed to the C runtime"},
        {wire::kCrashCodeScanThreadEnded,
         "the thread that runs the scans ended without an answer (the plug-in ended it, or the "
         "system did after a stack overflow left no room to report it)"},
        {0xC0000004, nullptr},
        {0xC0000418, nullptr},
        {0xE0564D06, nullptr},
        {0xC0001234, nullptr},
        {0xE0000001, nullptr},
        {0, nullptr},
    };
    for (const Case& c : cases) {
        const char* words = ExceptionCodeWords(c.code);
        DumpException e;
        e.code = c.code;
        char hex[16];
        snprintf(hex, sizeof(hex), "0x%x", c.code);
        if (c.words) {
            EXPECT_STREQ(words, c.words) << hex;
            EXPECT_EQ(CodeInWords(e), c.words) << hex;
        } else {
            EXPECT_EQ(words, nullptr) << hex;
            EXPECT_EQ(CodeInWords(e), std::string("exception ") + hex);
        }
    }
}

// Access kind 0 reads, 1 writes and 8 executes. An execute at 0 reads as a null call. Below
// 0x10000 the address is added in brackets; from 0x10000 up the fault reads as a plain execute. A
// read at 0 still names 0x0.
TEST(CrashWords, AccessViolationsSayWhatWasTouched) {
    struct Case {
        uint64_t kind;
        uint64_t address;
        const char* words;
    } cases[] = {
        {0, 0x10, "access violation reading 0x10"},
        {1, 0x1234, "access violation writing 0x1234"},
        {8, 0, "called a null function pointer"},
        {8, 0x18, "called a null function pointer (0x18)"},
        {8, 0xffff, "called a null function pointer (0xffff)"},
        {8, 0x10000, "access violation executing 0x10000"},
        {0, 0, "access violation reading 0x0"},
    };
    for (const Case& c : cases) {
        DumpException e;
        e.code = EXCEPTION_ACCESS_VIOLATION;
        // The access kind and address are used only when this flag is set.
        e.hasAccessInfo = true;
        e.accessKind = c.kind;
        e.accessAddress = c.address;
        EXPECT_EQ(CodeInWords(e), c.words);
    }
}

// Code that ran after its library was freed is named by the dump's list of
// unloaded modules, the newest that held the address; with none, the words
// say only that it was no loaded module's.
TEST(CrashWords, CodeOfAFreedLibraryIsNamedByTheUnloadedList) {
    DumpContents dump;
    dump.exception.code = EXCEPTION_ACCESS_VIOLATION;
    dump.exception.address = 0x1fa0c896a;
    dump.exception.hasAccessInfo = true;
    dump.exception.accessKind = 8;
    dump.exception.accessAddress = 0x1fa0c896a;
    // With no unloaded list, the address lies in no module at all.
    EXPECT_EQ(DescribeException(dump, nullptr),
              "access violation executing 0x1fa0c896a at 0x1fa0c896a, in no loaded module (code "
              "that was unloaded)");
    // The first two entries both cover 0x1fa0c896a: Late.dll spans 0x20000 bytes and Older.dll
    // 0x10000. The expected name is the first one listed, and only its file name appears.
    // Elsewhere.dll does not cover the address.
    dump.unloaded = {{0x1fa0c0000, 0x20000, L"C:\\Plugins\\Late.dll"},
                     {0x1fa0c0000, 0x10000, L"C:\\Plugins\\Older.dll"},
                     {0x300000000, 0x10000, L"C:\\Plugins\\Elsewhere.dll"}};
    EXPECT_EQ(DescribeException(dump, nullptr),
              "access violation executing 0x1fa0c896a at 0x1fa0c896a, in Late.dll, after it was "
              "unloaded");
}

// Only an exit code is known here, with no dump. Crash codes with words get the crash-handler
// sentence, and a stack overflow, a fail-fast, abort's 3, a hang and the server's own crash code
// each get a sentence of their own. Any other code, 0 included, reads as the plug-in ending the
// server. Small codes print in decimal and large ones in uppercase hex.
TEST(CrashWords, ExitCodesWithoutADump) {
    struct Case {
        DWORD exitCode;
        const char* words;
    } cases[] = {
        {0xC0000005,
         "The plug-in crashed the scan server and its own crash handler ended it: access "
         "violation (exit code 0xC0000005)"},
        {0xC0000374,
         "The plug-in crashed the scan server and its own crash handler ended it: heap "
         "corruption (exit code 0xC0000374)"},
        {0xE06D7363,
         "The plug-in crashed the scan server and its own crash handler ended it: unhandled C++ "
         "exception (exit code 0xE06D7363)"},
        {0xC00000FD,
         "The plug-in overflowed its stack and ended the scan server (exit code "
         "0xC00000FD)"},
        {0xC0000409,
         "The plug-in stopped the scan server at once: a fail-fast, from a failed security check "
         "or abort() in a Microsoft C runtime (exit code 0xC0000409)"},
        {3, "The plug-in called abort() or let a C++ exception escape (exit code 3)"},
        {STILL_ACTIVE, "The scan server stopped answering while it ended and was stopped"},
        {wire::kCrashExitCode,
         "The plug-in crashed the scan server; no dump could be written (exit code 9)"},
        {0, "The plug-in ended the scan server itself (exit code 0)"},
        {77, "The plug-in ended the scan server itself (exit code 77)"},
        {0xC0001234, "The plug-in ended the scan server itself (exit code 0xC0001234)"},
    };
    for (const Case& c : cases) {
        ServerCrash crash;
        crash.exitCode = c.exitCode;
        EXPECT_EQ(ExplainServerEnd(crash), c.words);
    }
}

// Real crashes in the real server, one session for all: the words read from
// each dump name the runtime's module where it faulted and the plug-in's
// frame that called it.
TEST(CrashWords, CrashesOutsideThePluginNameItsCallingFrame) {
    // Dumps from a 32-bit build are empty under emulated Wine, so the test runs only in a 64-bit
    // build.
    if (sizeof(void*) != 8) {
        GTEST_SKIP() << "32-bit dumps are empty under emulated Wine";
    }
    struct Case {
        const wchar_t* name;
        const char* settings;
        std::vector<std::string> words;  // in the sentence, case-insensitive
        const char* module;              // the site's module, lowercase; "" none; null any
        bool caller;                     // "called from <copy>.dll+0x" and a caller field
        // False for a case where the runtime may return an error instead of crashing; a completed
        // scan is then tolerated.
        bool mustCrash = true;
    };
    // Each settings text is written beside its copy as a .cfg file and tells the fixture how to
    // fault. Plain.dll faults inside itself, so it has a module of its own and no caller.
    std::vector<Case> cases = {
        {L"Overrun.dll",
         "entry=fault\nfault=overrun\n",
         {": access violation writing 0x", " in msvcrt.dll, called from "},
         "msvcrt.dll",
         true},
        {L"NullCall.dll",
         "entry=fault\nfault=nullCall\n",
         {": called a null function pointer, called from "},
         "",
         true},
        // Raised in kernelbase or ntdll, by RaiseException.
        {L"Raised.dll",
         "entry=fault\nfault=raise\nraiseCode=C0000417\n",
         {": invalid parameter passed to the C runtime in ", ", called from "},
         nullptr,
         true},
        // Raised by the server's own abort() hook, which names no module.
        {L"Abort.dll", "entry=fault\nfault=abort\n", {": abort() called, called from "}, "", true},
        {L"Plain.dll",
         "entry=fault\n",
         {": access violation writing 0x0 in plain.dll+0x"},
         "plain.dll",
         false},
    };
    // An invalid parameter reaches the server's hook only where the plug-in's
    // C runtime (msvcrt.dll) takes the program's handler; Wine 8's exports no
    // _set_invalid_parameter_handler and only returns an error, and the scan
    // may then end normally. Where it crashes, the words are checked all the same.
    const bool runtimeTakesHandler =
        GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_set_invalid_parameter_handler");
    // This case must crash only where msvcrt.dll exports _set_invalid_parameter_handler.
    cases.push_back({L"CrtParam.dll",
                     "entry=fault\nfault=crtParam\n",
                     {": invalid parameter passed to the C runtime, called from "},
                     "",
                     true,
                     runtimeTakesHandler});
    CScratchFolder plugins;
    CScratchFolder dumps;
    SessionSettings settings;
    settings.program = ServerProgram();
    settings.dumpFolder = dumps.Path();
    // A server that stays silent for the crash deadline is given up on, and every request ends
    // within twice that time.
    settings.silenceMs = kCrashDeadlineMs;
    settings.maxTimeMs = 2 * kCrashDeadlineMs;
    // One session serves every case in turn.
    CScanSession session(settings);
    for (const Case& c : cases) {
        const std::string name = Utf8(c.name);
        // The file name without ".dll", lowercased. For example, "Overrun.dll" gives "overrun".
        const std::string stem = Lower(name.substr(0, name.size() - 4));
        std::wstring path = plugins.Path() + L"\\" + c.name;
        // Every case is a renamed copy of the same fixture, so the module named in the sentence
        // tells the cases apart.
        ASSERT_TRUE(CopyFileW(BuiltFile(L"fixture_plugin.dll").c_str(), path.c_str(), FALSE));
        ASSERT_TRUE(WriteTestFile(path.substr(0, path.size() - 4) + L".cfg", c.settings));

        RequestResult result = session.Scan(Utf8(path));
        if (!c.mustCrash && result.kind == RequestResult::Kind::kCompleted) {
            printf("%s: no crash, the C runtime returned an error\n", name.c_str());
            continue;
        }
        ASSERT_EQ(result.kind, RequestResult::Kind::kCrashed) << name;
        // Every case must end in the server's own crash exit code, which means it wrote a dump.
        ASSERT_EQ(result.crash.exitCode, wire::kCrashExitCode) << name;
        const std::string sentence = ExplainServerEnd(result.crash);
        const std::string lower = Lower(sentence);
        printf("%s: %s\n", name.c_str(), sentence.c_str());
        // rfind(x, 0) == 0 is a starts-with test.
        EXPECT_EQ(lower.rfind("the plug-in crashed the scan server: ", 0), 0u) << sentence;
        for (const std::string& words : c.words) {
            EXPECT_NE(lower.find(Lower(words)), std::string::npos) << name << ": " << sentence;
        }
        const std::string calledFrom = "called from " + stem + ".dll+0x";
        EXPECT_EQ(lower.find(calledFrom) != std::string::npos, c.caller) << sentence;
        // The first and last matches agree only when "called from" appears at most once (both npos
        // when absent).
        EXPECT_EQ(lower.find("called from"), lower.rfind("called from")) << sentence;

        ASSERT_TRUE(result.crash.report.read) << name;
        const CrashSite site = CrashSiteOf(result.crash.report);
        if (c.module) {
            EXPECT_EQ(Lower(site.module), c.module) << name;
        }
        EXPECT_EQ(site.caller.empty(), !c.caller) << name << ": " << site.caller;
        // When a caller is expected, it must start with the copy's name and "+0x".
        EXPECT_EQ(!c.caller || Lower(site.caller).rfind(stem + ".dll+0x", 0) == 0, true)
            << site.caller;
        if (c.caller && Lower(site.caller).rfind(stem + ".dll+0x", 0) == 0) {
            // The caller is a return address in the copy's code, past its headers.
            uint64_t offset = std::stoull(site.caller.substr(name.size() + 1), nullptr, 16);
            EXPECT_GE(offset, 0x1000u) << site.caller;
            // The caller field is the sentence's last words.
            EXPECT_EQ(sentence.substr(sentence.size() - site.caller.size()), site.caller);
        }
    }
    ServerCrash last;
    EXPECT_FALSE(session.Finish(&last));
}

}  // namespace
