// Faults in the server's own code and in code loaded into it end the process
// through the crash filter: exit code 9 and, with a dump folder, a minidump.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbghelp.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "crash/crash_filter.h"
#include "foundation/platform.h"
#include "protocol/wire.h"
#include "foundation/unique_resource.h"
#include "test_support.h"

namespace {

// exitCode keeps this starting value if WaitForExit never sets it, so a comparison with
// kCrashExitCode then fails.
struct CrashOutcome {
    DWORD exitCode = 0xDEAD;
    std::string output;
};

// Starts the test server, waits for its ready line, sends one request line, then reads until the
// pipe closes and waits for the exit. The output gathers both reads. With passFolder false, the
// dump folder argument is left out.
CrashOutcome Crash(const std::wstring& request, const std::wstring& folder,
                   bool passFolder = true) {
    ServerLaunch launch;
    launch.program = BuiltFile(L"vsm_test_server.exe");
    launch.dumpFolder = folder;
    launch.passDumpFolder = passFolder;
    CServerProcess server;
    CrashOutcome outcome;
    std::string error;
    EXPECT_TRUE(server.Start(launch, &error)) << error;
    server.ReadUntil("ready:\n", kDeadlineMs, &outcome.output);
    server.Write(Utf8(request) + "\n");
    std::string rest;
    // The read must end with the pipe closed, meaning the process ended, not with the deadline
    // passing.
    EXPECT_EQ(server.ReadToEnd(kCrashDeadlineMs, &rest), CServerProcess::Read::kClosed);
    outcome.output += rest;
    EXPECT_TRUE(server.WaitForExit(kCrashDeadlineMs, &outcome.exitCode));
    return outcome;
}

SYSTEMTIME LocalNow() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return t;
}

// For example, 2026-03-04 05:06:07 gives ScanServer-<platform word>-2026-03-04-05-06-07.mdmp. The
// zero-padded fields make names of equal width sort in time order, and the range check below
// relies on that.
std::wstring DumpName(const SYSTEMTIME& t) {
    wchar_t name[64];
    swprintf(name, 64, L"ScanServer-" VSM_PLATFORM_WORD L"-%04d-%02d-%02d-%02d-%02d-%02d.mdmp",
             t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return name;
}

// The dump must be named after the local time at the fault: between the
// moments just before the request and just after the exit.
void ExpectOneDumpFromThisRun(const CScratchFolder& folder, const SYSTEMTIME& before,
                              const SYSTEMTIME& after) {
    std::vector<std::wstring> files = folder.Files();
    ASSERT_EQ(files.size(), 1u);
    const std::wstring& name = files[0];
    EXPECT_GE(name, DumpName(before));
    EXPECT_LE(name, DumpName(after));
    // The equal-length check rules out a name with a sequence suffix, which could still sort
    // between the two bounds.
    EXPECT_EQ(name.size(), DumpName(before).size());
    // A minidump file begins with the four signature bytes MDMP.
    EXPECT_EQ(FileBytes(folder.Path() + L"\\" + name, 4), "MDMP");
}

TEST(CrashCapture, FaultInServerCodeWritesDumpAndExits9) {
    CScratchFolder folder;
    SYSTEMTIME before = LocalNow();
    CrashOutcome outcome = Crash(L"crash:self", folder.Path());
    SYSTEMTIME after = LocalNow();
    EXPECT_EQ(outcome.exitCode, kCrashExitCode);
    ExpectOneDumpFromThisRun(folder, before, after);
    EXPECT_EQ(outcome.output.find("info:Handled"), std::string::npos);
}

TEST(CrashCapture, FaultInLoadedCodeWritesDumpAndExits9) {
    CScratchFolder folder;
    SYSTEMTIME before = LocalNow();
    CrashOutcome outcome = Crash(L"crash:dll:" + BuiltFile(L"crash_dll.dll"), folder.Path());
    SYSTEMTIME after = LocalNow();
    EXPECT_EQ(outcome.exitCode, kCrashExitCode);
    ExpectOneDumpFromThisRun(folder, before, after);
    EXPECT_EQ(outcome.output.find("error:Could not call"), std::string::npos);
}

// A dump read back by offsets, each checked to lie inside the file.
class CDumpFile {
  public:
    explicit CDumpFile(std::string bytes) : bytes_(std::move(bytes)) {}

    template <typename T>
    bool Read(uint64_t offset, T* out) const {
        // The offset is checked first so that size - offset cannot wrap. For example, with 100
        // bytes, offset 98 and a 4-byte T: 2 < 4, so false.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
            return false;
        }
        memcpy(out, bytes_.data() + offset, sizeof(T));
        return true;
    }
    // The stream's offset and size, or false.
    bool Stream(ULONG32 type, MINIDUMP_LOCATION_DESCRIPTOR* where) const {
        MINIDUMP_HEADER header;
        // Without a readable header carrying the minidump signature, no stream is found.
        if (!Read(0, &header) || header.Signature != 0x504D444D) {
            return false;
        }
        // Directory entries are read one after another from StreamDirectoryRva. An unreadable
        // entry is skipped, and the first entry of the wanted type wins.
        for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
            MINIDUMP_DIRECTORY entry;
            if (Read(header.StreamDirectoryRva + i * sizeof(entry), &entry) &&
                entry.StreamType == type) {
                *where = entry.Location;
                return true;
            }
        }
        return false;
    }
    // The bytes the memory list holds from an address on, up to size of them
    // (fewer where its range ends), or an empty string.
    std::string Memory(uint64_t address, ULONG32 size) const {
        MINIDUMP_LOCATION_DESCRIPTOR list;
        ULONG32 count = 0;
        if (!Stream(MemoryListStream, &list) || !Read(list.Rva, &count)) {
            return std::string();
        }
        for (ULONG32 i = 0; i < count; ++i) {
            MINIDUMP_MEMORY_DESCRIPTOR range;
            // The memory list begins with a 32-bit count, hence the 4 bytes before the
            // descriptors.
            if (!Read(list.Rva + 4 + i * sizeof(range), &range)) {
                break;
            }
            // skip wraps when the address lies below the range, but the address >= start test
            // rejects that case. For example, a range at 0x1000 with 0x200 bytes, read from 0x1180
            // for 512, gives skip 0x180 and returns min(512, 0x80) = 128 bytes.
            const uint64_t skip = address - range.StartOfMemoryRange;
            if (address >= range.StartOfMemoryRange && skip < range.Memory.DataSize &&
                range.Memory.Rva + uint64_t(range.Memory.DataSize) <= bytes_.size()) {
                return bytes_.substr(range.Memory.Rva + skip,
                                     std::min<uint64_t>(size, range.Memory.DataSize - skip));
            }
        }
        return std::string();
    }
    std::wstring Text(RVA at) const {
        ULONG32 length = 0;
        // A dump string is a 32-bit byte count followed by UTF-16 characters, so it holds length /
        // 2 wchar_t values. Its bytes must lie inside the file.
        if (!Read(at, &length) || at + 4 + uint64_t(length) > bytes_.size()) {
            return std::wstring();
        }
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes_.data() + at + 4), length / 2);
    }

  private:
    std::string bytes_;
};

uint64_t StackPointerOf(const CONTEXT& context) {
#if defined(_WIN64)
    return context.Rsp;
#else
    return context.Esp;
#endif
}

// Whether the stack above a stack pointer holds an address inside the module:
// a return address into the frame that called the faulting one.
bool StackHoldsReturnInto(const CDumpFile& dump, uint64_t stackPointer,
                          const MINIDUMP_MODULE& module) {
    std::string words = dump.Memory(stackPointer, 512);
    // Up to 512 bytes from the stack pointer are checked, one pointer-sized word at a time. A word
    // counts when it lies above BaseOfImage and within SizeOfImage of it.
    for (size_t i = 0; i + sizeof(ULONG_PTR) <= words.size(); i += sizeof(ULONG_PTR)) {
        ULONG_PTR word = 0;
        memcpy(&word, words.data() + i, sizeof(word));
        if (word > module.BaseOfImage && word - module.BaseOfImage < module.SizeOfImage) {
            return true;
        }
    }
    return false;
}

// The dump shows what a debugger needs of the crash wherever it happened:
// the faulting thread listed with its context and the real bytes of its
// stack, the modules with their time stamps and versions, the code at the
// fault, the exception and the server's note.
TEST(CrashCapture, TheDumpHoldsTheFaultingThreadTheModulesAndTheCode) {
    const std::wstring dll = BuiltFile(L"crash_dll.dll");
    struct Case {
        const wchar_t* request;
        const wchar_t* caller;  // the module the faulting function returns into
    } cases[] = {
        {L"crash:dll:", L"vsm_test_server.exe"},
        {L"crash:thread:", L"crash_dll.dll"},
    };
    // The DLL's own bytes, mapped here as the loader maps them.
    HMODULE image = LoadLibraryExW(dll.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    // The image is mapped without resolving its imports. Its headers and code bytes are the
    // reference the dump's module entry and fault memory are compared with.
    ASSERT_TRUE(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.request));
        CScratchFolder folder;
        // The request is the case's prefix followed by the DLL's path, for example crash:dll: and
        // then the full file name.
        EXPECT_EQ(Crash(c.request + dll, folder.Path()).exitCode, kCrashExitCode);
        ASSERT_EQ(folder.Files().size(), 1u);
        CDumpFile dump(FileBytes(folder.Path() + L"\\" + folder.Files()[0]));

        MINIDUMP_LOCATION_DESCRIPTOR where;
        ASSERT_TRUE(dump.Stream(ExceptionStream, &where));
        MINIDUMP_EXCEPTION_STREAM exception;
        CONTEXT faultContext;
        ASSERT_TRUE(dump.Read(where.Rva, &exception));
        EXPECT_EQ(exception.ExceptionRecord.ExceptionCode, DWORD(EXCEPTION_ACCESS_VIOLATION));
        // The saved context must be exactly this build's CONTEXT size before it is read whole.
        ASSERT_EQ(exception.ThreadContext.DataSize, sizeof(CONTEXT));
        ASSERT_TRUE(dump.Read(exception.ThreadContext.Rva, &faultContext));
        const uint64_t faultStack = StackPointerOf(faultContext);

        MINIDUMP_SYSTEM_INFO system;
        ASSERT_TRUE(dump.Stream(SystemInfoStream, &where) && dump.Read(where.Rva, &system));
#if defined(_WIN64)
        EXPECT_EQ(system.ProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
#else
        EXPECT_EQ(system.ProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
#endif

        // The faulting thread, its stack reaching over the fault's stack pointer.
        ASSERT_TRUE(dump.Stream(ThreadListStream, &where));
        ULONG32 threads = 0;
        ASSERT_TRUE(dump.Read(where.Rva, &threads));
        bool faultingListed = false;
        for (ULONG32 i = 0; i < threads; ++i) {
            MINIDUMP_THREAD thread;
            ASSERT_TRUE(dump.Read(where.Rva + 4 + i * sizeof(thread), &thread));
            if (thread.ThreadId != exception.ThreadId) {
                continue;
            }
            faultingListed = true;
            EXPECT_EQ(thread.ThreadContext.DataSize, sizeof(CONTEXT));
            // The thread's saved stack must cover the faulting stack pointer: start <= sp < start
            // + size.
            EXPECT_LE(thread.Stack.StartOfMemoryRange, faultStack);
            EXPECT_GT(thread.Stack.StartOfMemoryRange + thread.Stack.Memory.DataSize, faultStack);
        }
        EXPECT_TRUE(faultingListed) << threads << " threads";

        // The modules: the DLL at the fault, named, stamped as its file is.
        ASSERT_TRUE(dump.Stream(ModuleListStream, &where));
        ULONG32 modules = 0;
        ASSERT_TRUE(dump.Read(where.Rva, &modules));
        MINIDUMP_MODULE faulting = {}, caller = {};
        bool kernelVersioned = false;
        for (ULONG32 i = 0; i < modules; ++i) {
            MINIDUMP_MODULE module;
            ASSERT_TRUE(dump.Read(where.Rva + 4 + i * sizeof(module), &module));
            std::wstring name = dump.Text(module.ModuleNameRva);
            // When there is no backslash, find_last_of returns npos, which plus one wraps to 0, so
            // the whole name is kept.
            std::wstring file = name.substr(name.find_last_of(L"\\") + 1);
            if (_wcsicmp(file.c_str(), L"crash_dll.dll") == 0) {
                faulting = module;
            }
            if (_wcsicmp(file.c_str(), c.caller) == 0) {
                caller = module;
            }
            if (_wcsicmp(file.c_str(), L"kernel32.dll") == 0) {
                // kernel32 counts as versioned only when its fixed file-info carries the known
                // signature and a non-zero major file version.
                kernelVersioned = module.VersionInfo.dwSignature == 0xFEEF04BD &&
                                  module.VersionInfo.dwFileVersionMS != 0;
            }
        }
        ASSERT_NE(faulting.BaseOfImage, 0u) << modules << " modules";
        // The NT headers are found in the mapped image at the offset the DOS header's e_lfanew
        // gives.
        const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
            reinterpret_cast<const BYTE*>(image) +
            reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
        EXPECT_EQ(faulting.TimeDateStamp, headers->FileHeader.TimeDateStamp);
        EXPECT_EQ(faulting.SizeOfImage, headers->OptionalHeader.SizeOfImage);
        EXPECT_TRUE(kernelVersioned);

        // The code at the fault is the DLL's own, and the stack's bytes are
        // the real ones: the faulting function's caller is found in them.
        const uint64_t address = exception.ExceptionRecord.ExceptionAddress;
        ASSERT_GE(address, faulting.BaseOfImage);
        ASSERT_LT(address - faulting.BaseOfImage, faulting.SizeOfImage);
        // The 16 bytes at the fault's offset into the mapped DLL must equal the 16 bytes the dump
        // captured at the fault address.
        const std::string code(
            reinterpret_cast<const char*>(image) + (address - faulting.BaseOfImage), 16);
        EXPECT_EQ(dump.Memory(address, 16), code);
        ASSERT_NE(caller.BaseOfImage, 0u);
        // A return address into the caller's module must appear near the faulting stack pointer.
        // Only real stack bytes would hold one.
        EXPECT_TRUE(StackHoldsReturnInto(dump, faultStack, caller));

        ASSERT_TRUE(dump.Stream(wire::kCrashNoteStreamType, &where));
        EXPECT_EQ(where.DataSize, sizeof(wire::CrashNote));
    }
    FreeLibrary(image);
}

TEST(CrashCapture, WithoutUsableFolderNoDumpButStillExit9) {
    CScratchFolder parent;
    // This path lies inside the scratch folder but is never created.
    std::wstring missing = parent.Path() + L"\\missing";
    struct Case {
        const char* what;
        std::wstring folder;
        bool pass;
    } cases[] = {
        {"no argument 4", L"", false},
        {"empty argument 4", L"", true},
        {"missing folder", missing, true},
    };
    // The three cases are: no dump folder argument, an empty one, and a folder that does not
    // exist. Each must still end with the crash exit code.
    for (const Case& c : cases) {
        CrashOutcome outcome = Crash(L"crash:self", c.folder, c.pass);
        EXPECT_EQ(outcome.exitCode, kCrashExitCode) << c.what;
    }
    EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);  // not created
    // No dump was written, either beside the missing folder or anywhere else in the parent.
    EXPECT_TRUE(parent.Files().empty());
}

TEST(CrashCapture, FolderTooLongForClassicPathsStillGetsTheDump) {
    CScratchFolder base;
    std::wstring folder = base.Path();
    std::vector<std::wstring> created;
    while (folder.size() < 300) {
        folder += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
        created.push_back(folder);
    }
    CrashOutcome outcome = Crash(L"crash:self", folder);
    EXPECT_EQ(outcome.exitCode, kCrashExitCode);

    WIN32_FIND_DATAW data;
    CUniqueFind find(FindFirstFileW(
        (L"\\\\?\\" + folder + L"\\ScanServer-" VSM_PLATFORM_WORD L"-*.mdmp").c_str(), &data));
    ASSERT_TRUE(find);
    std::wstring dump = L"\\\\?\\" + folder + L"\\" + data.cFileName;
    EXPECT_EQ(FileBytes(dump, 4), "MDMP");
    DeleteFileW(dump.c_str());
    // Folders are removed innermost first, since each must be empty before it can be removed.
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        RemoveDirectoryW((L"\\\\?\\" + *it).c_str());
    }
}

// A server restarted after a crash may crash again within the same second:
// the earlier dump stays, the new one takes the next free name.
TEST(CrashCapture, ADumpNeverReplacesAnEarlierOne) {
    CScratchFolder folder;
    // Names for this second and the next ones are already taken.
    SYSTEMTIME now = LocalNow();
    FILETIME at;
    SystemTimeToFileTime(&now, &at);
    std::vector<std::wstring> taken;
    for (int second = 0; second < 60; ++second) {
        ULARGE_INTEGER ticks = {{at.dwLowDateTime, at.dwHighDateTime}};
        // FILETIME counts 100-nanosecond ticks, so 10,000,000 ticks is one second. The 60 names
        // cover each second from now for a minute, so the crash's plain name is already taken.
        ticks.QuadPart += uint64_t(second) * 10000000;
        FILETIME later = {ticks.LowPart, ticks.HighPart};
        SYSTEMTIME t;
        FileTimeToSystemTime(&later, &t);
        taken.push_back(DumpName(t));
        ASSERT_TRUE(WriteTestFile(folder.Path() + L"\\" + taken.back(), "earlier"));
    }
    CrashOutcome outcome = Crash(L"crash:self", folder.Path());
    EXPECT_EQ(outcome.exitCode, kCrashExitCode);
    std::vector<std::wstring> files = folder.Files();
    // The crash adds exactly one file and leaves all 60 earlier ones in place.
    ASSERT_EQ(files.size(), taken.size() + 1);
    for (const std::wstring& name : taken) {
        EXPECT_EQ(FileBytes(folder.Path() + L"\\" + name), "earlier") << Utf8(name);
    }
    for (const std::wstring& name : files) {
        if (FileBytes(folder.Path() + L"\\" + name, 4) == "MDMP") {
            wire::DumpName parsed;
            ASSERT_TRUE(wire::ParseDumpFileName(name.c_str(), &parsed)) << Utf8(name);
            // The plain name counts as sequence 1, so the first free name carries the suffix -2.
            EXPECT_EQ(parsed.sequence, 2) << Utf8(name);
            EXPECT_EQ(name.substr(name.size() - 7), L"-2.mdmp");
            return;
        }
    }
    ADD_FAILURE() << "no new dump";
}

// The dump name's form, written and read back by both sides.
TEST(CrashCapture, DumpNamesRoundTrip) {
    struct Case {
        const char* name;
        bool valid;
        int sequence;
    } cases[] = {
        {"ScanServer-x64-2026-03-04-05-06-07.mdmp", true, 1},
        {"ScanServer-x86-2026-12-31-23-59-59-2.mdmp", true, 2},
        {"ScanServer-x64-2026-03-04-05-06-07-17.mdmp", true, 17},
        {"ScanServer-x64-12026-03-04-05-06-07.mdmp", true, 1},    // years past 9999 grow
        {"ScanServer-x64-2026-03-04-05-06-07-1.mdmp", false, 0},  // the plain name has no -1
        {"ScanServer-x64-2026-3-04-05-06-07.mdmp", false, 0},
        {"ScanServer-x64-2026-03-04-05-06-07.dmp", false, 0},
        {"ScanServer-x64-2026-03-04-05-06-07.mdmp.tmp", false, 0},
        {"Other-x64-2026-03-04-05-06-07.mdmp", false, 0},
        {"ScanServer-x64", false, 0},
        {"", false, 0},
    };
    // The cases cover sequence suffixes, a five-digit year, an explicit -1 (rejected), an unpadded
    // month, a wrong extension, an extra suffix, a wrong prefix, a cut-off name and an empty name.
    for (const Case& c : cases) {
        wire::DumpName parsed;
        ASSERT_EQ(wire::ParseDumpFileName(c.name, &parsed), c.valid) << c.name;
        if (!c.valid) {
            continue;
        }
        EXPECT_EQ(parsed.sequence, c.sequence) << c.name;
        char again[64];
        // Each valid name formats back to the same text, so parsing and formatting agree on the
        // form.
        ASSERT_GT(wire::FormatDumpFileName(again, sizeof(again), parsed), 0u) << c.name;
        EXPECT_STREQ(again, c.name);
    }
    wire::DumpName name;
    char small[20];
    EXPECT_EQ(wire::FormatDumpFileName(small, sizeof(small), name), 0u);  // cut, not written
}

TEST(CrashCapture, DumpPathFormatting) {
    SYSTEMTIME t = {};
    t.wYear = 2026;
    t.wMonth = 3;
    t.wDay = 4;
    t.wHour = 5;
    t.wMinute = 6;
    t.wSecond = 7;
    const std::wstring name = L"ScanServer-" VSM_PLATFORM_WORD L"-2026-03-04-05-06-07.mdmp";
    const std::wstring longDrive = L"C:\\" + std::wstring(250, L'a');
    const std::wstring longUnc = L"\\\\server\\share\\" + std::wstring(250, L'b');
    struct Case {
        std::wstring folder;
        std::wstring path;
    } cases[] = {
        {L"C:\\dumps", L"C:\\dumps\\" + name},
        {L"C:\\dumps\\", L"C:\\dumps\\\\" + name},  // unchanged, as the host gave it
        {L"relative", L"relative\\" + name},
        {longDrive, L"\\\\?\\" + longDrive + L"\\" + name},
        {longDrive + L"\\", L"\\\\?\\" + longDrive + L"\\" + name},
        {L"C:/" + std::wstring(250, L'a'), L"\\\\?\\" + longDrive + L"\\" + name},
        {longUnc, L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'b') + L"\\" + name},
    };
    // Sequence 1 gives the plain name, with no suffix.
    wire::DumpName dumpName = DumpNameAt(t, 1);
    for (const Case& c : cases) {
        wchar_t out[1024];
        ASSERT_TRUE(FormatDumpPath(out, 1024, c.folder.c_str(), dumpName));
        EXPECT_EQ(std::wstring(out), c.path);
    }
    wchar_t small[64];
    // A 64-character buffer cannot hold the prefixed long path, so formatting fails.
    EXPECT_FALSE(FormatDumpPath(small, 64, longDrive.c_str(), dumpName));
}

}  // namespace
