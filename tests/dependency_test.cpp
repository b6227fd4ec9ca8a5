// What a DLL needs, read from files: the import table reader, the search for
// the DLLs it names, and the words a failed load gets in a record.
#include <gtest/gtest.h>

#include "client/dependency_check.h"
#include "client/pe_imports.h"
#include "foundation/host_text.h"
#include "pe_test_bytes.h"
#include "pe_test_image.h"
#include "scanner/console_output.h"
#include "scanner/load_error_words.h"
#include "test_support.h"

namespace {

// A plan for a made DLL that imports the given names and delay-loads the second list.
PeImagePlan Imports(std::vector<std::string> dlls, std::vector<std::string> delayed = {}) {
    PeImagePlan plan;
    plan.imports = std::move(dlls);
    plan.delayed = std::move(delayed);
    return plan;
}

// The same plan for a 32-bit (PE32) image.
PeImagePlan X86(PeImagePlan plan) {
    plan.x86 = true;
    return plan;
}

// Each case builds a DLL, optionally damages it through offsets that MakePeImage records, and
// reads its imports back. A damaged table makes the reader return false but keep the names read
// before the damage. A table the header does not count is simply absent, not damaged.
TEST(PeImports, ReadWholeOrSaidToBeIncomplete) {
    // Returns the image's bytes after damage has changed them through the recorded offsets.
    auto damaged = [](const PeImagePlan& plan, void (*damage)(PeImage*)) {
        PeImage image = MakePeImage(plan);
        damage(&image);
        return image.bytes;
    };
    const PeImagePlan two = Imports({"KERNEL32.dll", "vsm_a.dll"});
    const PeImagePlan late = Imports({"KERNEL32.dll"}, {"late.dll", "later.dll"});
    PeImagePlan oldLate = X86(late);
    // An older delay table holds virtual addresses rather than RVAs, which is why an address below
    // the image base is caught further down.
    oldLate.delayByAddress = true;
    const std::vector<std::string> mingw = {"KERNEL32.dll", "msvcrt.dll"};
    struct Case {
        const char* what;
        std::string bytes;
        bool whole;
        std::vector<std::string> dlls;
        std::vector<std::string> delayed;
    } cases[] = {
        {"two imports", MakePeImage(two).bytes, true, two.imports, {}},
        {"two imports, PE32", MakePeImage(X86(two)).bytes, true, two.imports, {}},
        {"no imports", MakePeImage(PeImagePlan()).bytes, true, {}, {}},
        {"delay-loaded", MakePeImage(late).bytes, true, late.imports, late.delayed},
        {"an old linker's delay table", MakePeImage(oldLate).bytes, true, late.imports,
         late.delayed},
        {"directories the header does not count",
         damaged(late, [](PeImage* i) { i->Set32(i->directoryCount, 1); }),
         true,
         {},
         {}},
        {"the second name out of the file",
         damaged(two, [](PeImage* i) { i->Set32(i->importTable + 20 + 12, 0x7FFF0000); }),
         false,
         {"KERNEL32.dll"},
         {}},
        {"the last name running to its section's end",
         damaged(two, [](PeImage* i) { i->bytes[i->importTable + i->sectionSize - 1] = 'x'; }),
         false,
         {"KERNEL32.dll"},
         {}},
        {"the descriptor table cut by its section's end",
         damaged(two,
                 [](PeImage* i) { i->Set32(i->importEntry, i->sectionRva + i->sectionSize - 12); }),
         false,
         {},
         {}},
        {"the import table outside every section",
         damaged(two, [](PeImage* i) { i->Set32(i->importEntry, 0x7FFF0000); }),
         false,
         {},
         {}},
        {"a delay-loaded name out of the file",
         damaged(late, [](PeImage* i) { i->Set32(i->delayTable + 4, 0x7FFF0000); }),
         false,
         late.imports,
         {}},
        {"an old delay table's address below the image base",
         damaged(oldLate, [](PeImage* i) { i->Set32(i->delayTable + 4, 0x1000); }),
         false,
         late.imports,
         {}},
        {"a real x64 DLL",
         CPeBytes(L"fixture_needs_absent.dll").bytes,
         true,
         {"ADVAPI32.dll", "GDI32.dll", "KERNEL32.dll", "msvcrt.dll", "USER32.dll",
          "vsm_absent.dll"},
         {}},
        {"a real x86 DLL",
         CPeBytes(L"fixture_plugin_x86.dll").bytes,
         true,
         {"ADVAPI32.dll", "GDI32.dll", "KERNEL32.dll", "msvcrt.dll", "USER32.dll"},
         {}},
    };
    // Every image must lay out, so a failure here lies in the import reader.
    for (const Case& c : cases) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        PeLayout layout;
        std::string error;
        ASSERT_TRUE(ReadPeLayout(data, c.bytes.size(), &layout, &error)) << c.what << ": " << error;
        PeImports imports;
        // The lists are compared whether or not the read was whole, so names found before any
        // damage must be kept.
        EXPECT_EQ(ReadPeImports(data, c.bytes.size(), layout, &imports), c.whole) << c.what;
        EXPECT_EQ(imports.dlls, c.dlls) << c.what;
        EXPECT_EQ(imports.delayed, c.delayed) << c.what;
    }
}

// A plug-in folder, a folder on the PATH, a system folder and a side-by-side
// store, holding made DLLs that need one another.
TEST(PeDependencies, MissingOnesFoundWhereTheLoaderLooks) {
    CScratchFolder root;
    const std::wstring plug = root.Path() + L"\\plug", path = root.Path() + L"\\path",
                       system = root.Path() + L"\\system", sxs = root.Path() + L"\\WinSxS",
                       crt = sxs + L"\\amd64_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.1_none";
    // Each folder is new in the scratch folder, so CreateDirectoryW fails only if the folder
    // cannot be made.
    for (const std::wstring& folder : {plug, path, system, sxs, crt}) {
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << Utf8(folder);
    }
    const struct {
        std::wstring path;
        PeImagePlan plan;
    } files[] = {
        {plug + L"\\Foo.dll",
         Imports({"KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll", "EXT-MS-win-ui-l1-1-0.dll",
                  "inter.dll", "gone.dll", "bitness.dll", "nowhere", "twice.dll", "msvcr90.dll"},
                 {"late.dll"})},
        {plug + L"\\inter.dll", Imports({"deep.dll", "foo.dll"})},
        {path + L"\\deep.dll", Imports({"deeper.dll", "cyc"})},
        {path + L"\\cyc.dll", Imports({"DEEP.dll", "DEEPER.DLL"})},
        // Built for the other machine: passed over, the search goes on.
        {plug + L"\\bitness.dll", X86(Imports({}))},
        {plug + L"\\twice.dll", X86(Imports({"never-read.dll"}))},
        {path + L"\\twice.dll", Imports({"twicegone.dll"})},
        // The system's: present, and what they need is not looked at.
        {system + L"\\KERNEL32.dll", Imports({"sysgone.dll"})},
        {crt + L"\\msvcr90.dll", Imports({"sxsgone.dll"})},
    };
    for (const auto& file : files) {
        ASSERT_TRUE(WritePeImage(file.path, file.plan)) << Utf8(file.path);
    }
    // deep.dll sits on the PATH, and its missing deeper.dll is reported with the chain that
    // reached it. cyc.dll needs it again under other case, yet it appears once.
    const std::string deeper =
        "deeper.dll is missing (needed by Foo.dll through inter.dll, deep.dll)";
    // Direct misses keep Foo's import order. An x86 bitness.dll is passed over as absent, and
    // "nowhere" gets .dll added. The API-set names and KERNEL32.dll are not reported.
    const std::string direct =
        "gone.dll, bitness.dll and nowhere.dll are missing (needed by Foo.dll)";
    // The x86 twice.dll in the plug-in folder is skipped for the x64 one on the PATH, whose own
    // import is then followed.
    const std::string twice = "twicegone.dll is missing (needed by Foo.dll through twice.dll)";
    const std::string later = "late.dll is missing (delay-loaded by Foo.dll)";
    struct Case {
        const char* what;
        int maxDepth;
        std::wstring sideBySide;
        std::string text;
    } cases[] = {
        {"all", 8, sxs, "Cannot load: " + deeper + "; " + direct + "; " + twice + "; " + later},
        {"two levels at most", 2, sxs, "Cannot load: " + direct + "; " + twice + "; " + later},
        {"no side-by-side store", 8, L"",
         "Cannot load: " + deeper +
             "; gone.dll, bitness.dll, nowhere.dll and msvcr90.dll are missing (needed by "
             "Foo.dll); " +
             twice + "; " + later +
             ". msvcr90.dll is part of the Microsoft Visual C++ 2008 Redistributable (x64); "
             "installing it may fix this"},
    };
    // With depth 2, Foo's imports and theirs are read but deep.dll's are not, so deeper.dll goes
    // unreported. Without the side-by-side store, msvcr90.dll joins the direct misses, and a
    // redistributable hint is appended.
    for (const Case& c : cases) {
        DependencySearch search;
        search.arch = PeArch::kX64;
        // The order sets where each name is found first; the flag marks a folder whose DLLs' own
        // imports are not followed.
        search.folders = {{plug, false}, {system, true}, {path, false}};
        search.sideBySide = c.sideBySide;
        search.maxDepth = c.maxDepth;
        DependencyCheck check = FindMissingDlls(plug + L"\\Foo.dll", search);
        EXPECT_TRUE(check.readable) << c.what;
        EXPECT_EQ(MissingDllsText(check.missing, PeArch::kX64), c.text) << c.what;
    }
    DependencySearch search;
    search.folders = {{plug, false}};
    // A file that cannot be read reports itself as unreadable and lists nothing as missing.
    DependencyCheck none = FindMissingDlls(plug + L"\\None.dll", search);
    EXPECT_FALSE(none.readable);
    EXPECT_TRUE(none.missing.empty());
}

// The scanner is a 64-bit program: 32-bit DLLs see SysWOW64 wherever a
// 32-bit process would be redirected to it.
TEST(PeDependencies, LoaderSearchAsTheDllsBitnessSeesIt) {
    wchar_t buffer[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(buffer, MAX_PATH), 0u);
    const std::wstring system = buffer;
    ASSERT_GT(GetSystemWow64DirectoryW(buffer, MAX_PATH), 0u);
    const std::wstring wow64 = buffer;
    ASSERT_GT(GetWindowsDirectoryW(buffer, MAX_PATH), 0u);
    const std::wstring windows = buffer;
    // The first call gives the size with its terminator, and resizing to the second call's result
    // drops that terminator.
    std::wstring savedPath(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    savedPath.resize(GetEnvironmentVariableW(L"PATH", &savedPath[0], DWORD(savedPath.size())));
    // The PATH mixes a quoted entry with a trailing backslash, an empty entry and a Windows
    // folder. The expected list shows the quotes and backslash stripped and the empty entry
    // skipped. The Windows folder is still marked as a system folder.
    ASSERT_TRUE(SetEnvironmentVariableW(
        L"PATH", (system + L"\\Wbem;\"Z:\\tools\\\";;" + windows + L"\\").c_str()));
    const struct {
        PeArch arch;
        std::wstring system;
    } cases[] = {{PeArch::kX64, system}, {PeArch::kX86, wow64}};
    for (const auto& c : cases) {
        DependencySearch search = LoaderSearch(L"Z:\\plugins\\Foo.dll", c.arch);
        std::vector<std::pair<std::wstring, bool>> folders;
        for (const SearchFolder& folder : search.folders) {
            folders.push_back({folder.path, folder.system});
        }
        // The DLL's folder comes first, then the system folders, then the PATH. For x86, the
        // PATH's system32\Wbem entry is redirected into SysWOW64.
        std::vector<std::pair<std::wstring, bool>> expected = {
            {L"Z:\\plugins", false},
            {c.system, true},
            {windows + L"\\System", true},
            {windows, true},
            {c.system + L"\\Wbem", false},
            {L"Z:\\tools", false},
            {windows, true},
        };
        EXPECT_EQ(folders, expected) << ArchName(c.arch);
        EXPECT_EQ(search.arch, c.arch);
        EXPECT_EQ(search.sideBySide, windows + L"\\WinSxS");
    }
    // The PATH is put back so later tests see the process's own.
    SetEnvironmentVariableW(L"PATH", savedPath.c_str());
}

// What a record says when its server could not load the DLL, whether the
// scanner filled it (path known) or a worker did (path from the server's line).
TEST(ScannerLoadErrors, WordsForEachCode) {
    CScratchFolder folder;
    const std::wstring foo = folder.Path() + L"\\Foo.dll";
    ASSERT_TRUE(WritePeImage(foo, Imports({"KERNEL32.dll", "gone.dll", "api-ms-win-core-l1.dll"})));
    const std::wstring nowhere = folder.Path() + L"\\Nowhere.dll";
    const std::string dllMain = "Cannot load: its initialisation (DllMain) failed or crashed";
    const std::string gone = "Cannot load: gone.dll is missing (needed by Foo.dll)";
    const std::vector<std::string> goneList = {"gone.dll"};
    // 126 is the code that makes the dependency check run. The expected words below show it in
    // use.
    const std::string notFound = "Failed to load library, err=126";
    const std::string wrongFormat =
        "Cannot load: not a valid x64 DLL (damaged or built for another system)";
    const std::string denied = "Cannot load: " + DescribeSystemError(ERROR_ACCESS_DENIED);
    const std::string unexplained = "Cannot load: " + DescribeSystemError(ERROR_MOD_NOT_FOUND);
    struct Case {
        const char* what;
        std::wstring path;
        bool pathInRecord;
        const char* member;  // the request's shell member, if any
        std::string line;
        std::string error;
        std::vector<std::string> missing;
    } cases[] = {
        {"wrong format", foo, true, "", "Failed to load library, err=193", wrongFormat, {}},
        {"fault in DllMain", foo, true, "", "Failed to load library, err=998", dllMain, {}},
        {"DllMain said no", foo, true, "", "Failed to load library, err=1114", dllMain, {}},
        {"any other code", foo, true, "", "Failed to load library, err=5", denied, {}},
        {"a dependency missing", foo, true, "", notFound, gone, goneList},
        {"the same, the path from the server", foo, false, "", notFound, gone, goneList},
        {"a member's request", foo, false, ">1a2b", notFound, gone, goneList},
        {"no file to read", nowhere, true, "", notFound, unexplained, {}},
        {"no load error", foo, true, "", "Entry point not found, not a VST plugin", "", {}},
        {"no number", foo, true, "", "Failed to load library, err=", "", {}},
        {"more than a number", foo, true, "", notFound + " and more", "", {}},
    };
    for (const Case& c : cases) {
        RequestResult result;
        result.output.Add("info:Scanning plugin: '" + Utf8(c.path) + c.member + "'");
        result.output.Add("error:" + c.line);
        // The JSON lines give the server's platform, as a real answer carries it.
        for (const char* line : {">:{", ">:  \"platform\":  \"x64\",", ">:}"}) {
            result.output.Add(line);
        }
        PluginRecord record =
            c.pathInRecord ? NewRecord(c.path, "x64", FileStamp()) : PluginRecord();
        FillFromResult(&record, result, ScanLimits());
        // An empty expected error means the server's line is kept as the record's error.
        const std::string error = c.error.empty() ? c.line : c.error;
        EXPECT_EQ(record.status, "error") << c.what;
        EXPECT_EQ(record.error, error) << c.what;
        // The server's raw line is kept apart only when the error words replaced it.
        EXPECT_EQ(record.serverError.value_or(""), c.error.empty() ? "" : c.line) << c.what;
        EXPECT_EQ(record.missingDlls.value_or(std::vector<std::string>()), c.missing) << c.what;
        // The table prints the same error words on the record's error line.
        EXPECT_NE(FormatTable({record}, false).find("error: " + error + "\n"), std::string::npos)
            << c.what;
    }
}

}  // namespace
