// The folders a scan given no path searches: the list made from the
// environment and the registry, and a real scan of them under Wine.
#include <gtest/gtest.h>

#include <map>

#include "foundation/host_text.h"
#include "scanner/locations.h"
#include "scanner_support.h"

namespace {

std::vector<std::string> Folders(const std::vector<PluginLocation>& locations) {
    std::vector<std::string> folders;
    for (const PluginLocation& location : locations) {
        const char* format = location.format == PluginFormat::kVst3   ? "3 "
                             : location.format == PluginFormat::kClap ? "C "
                                                                      : "2 ";
        folders.push_back(format + WideToUtf8(location.folder) + " <- " + location.source);
    }
    return folders;
}

TEST(Locations, MadeFromTheRegistryTheStandardFoldersAndThePathVariables) {
    std::map<std::wstring, std::wstring> variables = {
        {L"ProgramFiles", L"C:\\PF"},    {L"CommonProgramFiles", L"C:\\PF\\Common"},
        {L"LOCALAPPDATA", L"C:\\Local"}, {L"VST_PATH", L";D:\\Mine;;E:\\Theirs;"},
        {L"VST3_PATH", L"F:\\Three"},    {L"CLAP_PATH", L"G:\\Clap"},
    };
    LocationSources sources;
    sources.environment = [&](const wchar_t* name) {
        auto it = variables.find(name);
        return it == variables.end() ? std::wstring() : it->second;
    };
    sources.registry = {{"HKCU", L"C:\\Reg"}, {"HKLM", L""}};
    // No (x86) folders where their variables are unset (32-bit Windows).
    EXPECT_EQ(Folders(ListLocations(sources)),
              (std::vector<std::string>{
                  "2 C:\\Reg <- HKCU",
                  "2 C:\\PF\\VSTPlugins <- %ProgramFiles%\\VSTPlugins",
                  "2 C:\\PF\\Steinberg\\VSTPlugins <- %ProgramFiles%\\Steinberg\\VSTPlugins",
                  "2 C:\\PF\\Common\\VST2 <- %CommonProgramFiles%\\VST2",
                  "2 C:\\PF\\Common\\Steinberg\\VST2 <- %CommonProgramFiles%\\Steinberg\\VST2",
                  "2 D:\\Mine <- VST_PATH",
                  "2 E:\\Theirs <- VST_PATH",
                  "3 C:\\PF\\Common\\VST3 <- %CommonProgramFiles%\\VST3",
                  "3 C:\\Local\\Programs\\Common\\VST3 <- %LOCALAPPDATA%\\Programs\\Common\\VST3",
                  "3 F:\\Three <- VST3_PATH",
                  "C C:\\PF\\Common\\CLAP <- %CommonProgramFiles%\\CLAP",
                  "C C:\\Local\\Programs\\Common\\CLAP <- %LOCALAPPDATA%\\Programs\\Common\\CLAP",
                  "C G:\\Clap <- CLAP_PATH",
              }));
    variables[L"ProgramFiles(x86)"] = L"C:\\PF86";
    variables[L"CommonProgramFiles(x86)"] = L"C:\\PF86\\Common";
    std::vector<std::string> twins = Folders(ListLocations(sources));
    for (const char* twin : {"2 C:\\PF86\\VSTPlugins <- %ProgramFiles(x86)%\\VSTPlugins",
                             "2 C:\\PF86\\Common\\Steinberg\\VST2 <- "
                             "%CommonProgramFiles(x86)%\\Steinberg\\VST2",
                             "3 C:\\PF86\\Common\\VST3 <- %CommonProgramFiles(x86)%\\VST3"}) {
        EXPECT_NE(std::find(twins.begin(), twins.end(), twin), twins.end()) << twin;
    }
}

// Sets environment variables for as long as it lives (the scanner it
// starts inherits them), then puts back what was there.
class CEnvironment {
  public:
    void Set(const wchar_t* name, const std::wstring& value) {
        wchar_t old[4096];
        DWORD n = GetEnvironmentVariableW(name, old, 4096);
        saved_.push_back(
            {name, n > 0 && n < 4096 ? std::wstring(old, n) : std::wstring(), n > 0 && n < 4096});
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~CEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            SetEnvironmentVariableW(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
        }
    }

  private:
    struct Saved {
        std::wstring name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

// HKCU\Software\VST VSTPluginsPath for as long as it lives.
class CRegistryPluginsPath {
  public:
    explicit CRegistryPluginsPath(const std::wstring& folder) {
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\VST", 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        DWORD size = sizeof(previous_);
        had_ = RegQueryValueExW(key_, L"VSTPluginsPath", nullptr, nullptr,
                                reinterpret_cast<BYTE*>(previous_), &size) == ERROR_SUCCESS;
        EXPECT_EQ(RegSetValueExW(key_, L"VSTPluginsPath", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(folder.c_str()),
                                 DWORD((folder.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    ~CRegistryPluginsPath() {
        if (had_) {
            RegSetValueExW(key_, L"VSTPluginsPath", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(previous_),
                           DWORD((wcslen(previous_) + 1) * sizeof(wchar_t)));
        } else {
            RegDeleteValueW(key_, L"VSTPluginsPath");
        }
        RegCloseKey(key_);
    }

  private:
    HKEY key_ = nullptr;
    wchar_t previous_[1024] = {};
    bool had_ = false;
};

// A standard folder made for the test and removed with all it holds.
class CStandardFolder {
  public:
    CStandardFolder(const wchar_t* variable, const wchar_t* below) {
        wchar_t base[MAX_PATH];
        DWORD n = GetEnvironmentVariableW(variable, base, MAX_PATH);
        EXPECT_TRUE(n > 0 && n < MAX_PATH) << Utf8(variable);
        path_ = std::wstring(base, n < MAX_PATH ? n : 0) + below;
        RemoveTree(path_);  // what a killed run left
        EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr)) << Utf8(path_);
    }
    ~CStandardFolder() { RemoveTree(path_); }
    CStandardFolder(const CStandardFolder&) = delete;
    CStandardFolder& operator=(const CStandardFolder&) = delete;
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

// The same folder by its other name: Wine shows the Linux file system as
// drive Z:, so a folder on C: is there too.
std::wstring OtherNameOf(const std::wstring& folder) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixName>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!unixName) {
        return std::wstring();
    }
    char* name = unixName(folder.c_str());
    std::wstring other = L"Z:" + Utf8ToWide(name ? name : "");
    HeapFree(GetProcessHeap(), 0, name);
    for (wchar_t& c : other) {
        c = c == L'/' ? L'\\' : c;
    }
    return other;
}

// A prefix whose registry and standard folders hold plug-ins is scanned
// whole with no path given, each folder once, and --list-locations names
// every folder with what was found.
TEST(Locations, ScanWithNoPathSearchesEveryStandardFolderOnce) {
    CPluginFolder registered, modules, listed;
    registered.Add(L"registered.dll", "name=Registered\n");
    modules.AddBundle(L"Common.vst3", "class0.name=Common Class\n");
    listed.Add(L"listed.dll", "name=Listed\n");
    // The system gives each process its own %ProgramFiles% (the 32-bit one
    // to 32-bit programs), so the standard folder itself holds a plug-in, in
    // this test's own prefix, for as long as the test runs.
    CStandardFolder program(L"ProgramFiles", L"\\VSTPlugins");
    ASSERT_TRUE(CopyFileW(BuiltFile(L"fixture_plugin.dll").c_str(),
                          (program.Path() + L"\\programs.dll").c_str(), FALSE));
    ASSERT_TRUE(WriteTestFile(program.Path() + L"\\programs.cfg", "name=Programs\n"));
    CScratchFolder empty;
    std::wstring registeredOtherName = OtherNameOf(registered.Path());
    ASSERT_FALSE(registeredOtherName.empty()) << "tests run under Wine";
    std::wstring registeredInCapitals = registered.Path();
    for (wchar_t& c : registeredInCapitals) {
        c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    }

    CEnvironment environment;
    environment.Set(L"ProgramFiles", program.Path());
    for (const wchar_t* unused : {L"ProgramFiles(x86)", L"CommonProgramFiles",
                                  L"CommonProgramFiles(x86)", L"LOCALAPPDATA"}) {
        environment.Set(unused, empty.Path());
    }
    // The registry's folder again, by another name, and in capitals with a
    // backslash at the end; and a folder of its own.
    environment.Set(L"VST_PATH", registeredOtherName + L";" + listed.Path() + L";" +
                                     registeredInCapitals + L"\\");
    environment.Set(L"VST3_PATH", modules.Path());
    CRegistryPluginsPath registry(registered.Path());

    CScratchFolder work;
    ScannerRun list = RunScanner({L"--list-locations"}, work);
    EXPECT_EQ(list.exitCode, 0u);
    auto line = [&](const std::wstring& folder, const std::string& source,
                    const std::string& state) {
        return "  " + std::string(source.find("VST3") != std::string::npos ? "VST 3" : "VST 2") +
               "  " + WideToUtf8(folder) + "  (" + source + "): " + state + "\n";
    };
    for (const std::string& expected : {
             line(registered.Path(), "HKCU\\SOFTWARE\\VST VSTPluginsPath", "found"),
             line(program.Path(), "%ProgramFiles%\\VSTPlugins", "found"),
             line(empty.Path() + L"\\Steinberg\\VSTPlugins",
                  "%ProgramFiles(x86)%\\Steinberg\\VSTPlugins", "not there"),
             line(registeredOtherName, "VST_PATH", "same as " + WideToUtf8(registered.Path())),
             line(listed.Path(), "VST_PATH", "found"),
             line(registeredInCapitals + L"\\", "VST_PATH",
                  "same as " + WideToUtf8(registered.Path())),
             line(modules.Path(), "VST3_PATH", "found"),
             line(empty.Path() + L"\\VST3", "%CommonProgramFiles(x86)%\\VST3", "not there"),
         }) {
        EXPECT_NE(list.output.find(expected), std::string::npos) << expected << list.output;
    }

    ScannerRun run = RunScanner({}, work, 600000);
    EXPECT_EQ(run.exitCode, 0u) << run.output << run.errors;
    EXPECT_NE(run.errors.find("No PATH given: searching the standard plug-in folders"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find(line(listed.Path(), "VST_PATH", "found")), std::string::npos);
    std::map<std::string, int> names;
    for (const Json& r : run.json["plugins"]) {
        ++names[r.value("name", "")];
        EXPECT_EQ(r.value("status", ""), "ok") << r.dump();
    }
    EXPECT_EQ(names, (std::map<std::string, int>{
                         {"Registered", 1}, {"Programs", 1}, {"Listed", 1}, {"Common", 1}}));
}

}  // namespace

namespace {

// --examples scans the bundled examples, whatever the standard folders hold.
TEST(Locations, ExamplesOptionScansTheBundledExamples) {
    CScratchFolder work;
    ScannerRun run = RunScanner({L"--examples", L"--skip-x86", L"-q"}, work, 600000);
    EXPECT_EQ(run.exitCode, 1u) << run.output;  // the examples show failures too
    EXPECT_NE(run.errors.find("Scanning the bundled example plug-ins in "), std::string::npos)
        << run.errors;
    EXPECT_EQ(Record(run, "Effect.dll").value("status", ""), "ok");
    EXPECT_EQ(run.json.value("formatVersion", 0), 1);
    EXPECT_EQ(Record(run, "Crasher.dll").value("status", ""), "crashed");
    EXPECT_EQ(Record(run, "Instruments.vst3").value("members", Json::array()).size(), 2u);
    // --quiet: the summary and where the dumps are, no table.
    EXPECT_EQ(run.output.find("STATUS"), std::string::npos) << run.output;
    std::vector<std::string> lines;
    for (size_t at = 0; at < run.output.size();) {
        size_t end = run.output.find('\n', at);
        lines.push_back(run.output.substr(at, end - at));
        at = end == std::string::npos ? run.output.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 2u) << run.output;
    EXPECT_NE(lines[0].find(" DLLs, 1 VST 3 module, 1 CLAP file: "), std::string::npos);
    EXPECT_EQ(lines[1].rfind("Crash dumps: ", 0), 0u) << run.output;
}

}  // namespace
