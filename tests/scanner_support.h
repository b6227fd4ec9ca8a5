// vessimar-scan run end to end under Wine for the tests: a folder of
// fixture plug-in copies, the command with its outputs, and its results read
// back.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/unique_resource.h"
#include "scanner/file_io.h"
#include "scanner/plugin_record.h"
#include "test_support.h"

struct ScannerRun {
    DWORD exitCode = 0xDEAD;
    std::string output;  // standard output
    std::string errors;  // standard error
    Json json;
};

// A folder of plug-in copies, each with its settings file.
class CPluginFolder {
  public:
    std::wstring Add(const std::wstring& name, const std::string& settings,
                     const wchar_t* fixture = L"fixture_plugin.dll") {
        std::wstring path = folder_.Path() + L"\\" + name;
        EXPECT_TRUE(CopyFileW(BuiltFile(fixture).c_str(), path.c_str(), FALSE));
        std::string error;
        EXPECT_TRUE(WriteFileAtomically(path.substr(0, path.find_last_of(L'.')) + L".cfg", settings,
                                        &error));
        return path;
    }
    // A VST 3 bundle folder name (*.vst3) holding the fixture module for each
    // of the architecture folders given, and its moduleinfo.json when one is.
    std::wstring AddBundle(const std::wstring& name, const std::string& settings,
                           const std::vector<std::pair<std::wstring, std::wstring>>& binaries =
                               {{L"x86_64-win", L"fixture_vst3.vst3"}},
                           const std::string& moduleInfo = std::string()) {
        std::wstring bundle = folder_.Path() + L"\\" + name;
        std::wstring stem = name.substr(0, name.find_last_of(L'.'));
        std::string error;
        EXPECT_EQ(SHCreateDirectoryExW(nullptr, (bundle + L"\\Contents").c_str(), nullptr),
                  ERROR_SUCCESS);
        for (const auto& binary : binaries) {
            std::wstring arch = bundle + L"\\Contents\\" + binary.first;
            EXPECT_EQ(SHCreateDirectoryExW(nullptr, arch.c_str(), nullptr), ERROR_SUCCESS)
                << Utf8(arch);
            EXPECT_TRUE(CopyFileW(BuiltFile(binary.second.c_str()).c_str(),
                                  (arch + L"\\" + name).c_str(), FALSE));
            EXPECT_TRUE(WriteFileAtomically(arch + L"\\" + stem + L".cfg", settings, &error));
        }
        if (!moduleInfo.empty()) {
            std::wstring resources = bundle + L"\\Contents\\Resources";
            EXPECT_EQ(SHCreateDirectoryExW(nullptr, resources.c_str(), nullptr), ERROR_SUCCESS);
            EXPECT_TRUE(WriteFileAtomically(resources + L"\\moduleinfo.json", moduleInfo, &error));
        }
        return bundle;
    }
    std::wstring AddBytes(const std::wstring& name, const std::string& bytes) {
        std::wstring path = folder_.Path() + L"\\" + name;
        std::string error;
        EXPECT_TRUE(WriteFileAtomically(path, bytes, &error));
        return path;
    }
    const std::wstring& Path() const { return folder_.Path(); }
    // Whether anything loaded a copy of the not-plug-in fixture, from its marker.
    bool WasLoaded(const std::wstring& name) const {
        std::wstring marker = folder_.Path() + L"\\" + name.substr(0, name.size() - 4) + L".loaded";
        return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // What a copy logged; empty when it logged nothing.
    std::string Log(const std::wstring& name) const {
        std::string log;
        ReadWholeFile(folder_.Path() + L"\\" + name.substr(0, name.find_last_of(L'.')) + L".log",
                      &log);
        return log;
    }
    // How often a copy's entry point ran, from its log.
    int EntryCalls(const std::wstring& name) const {
        const std::string log = Log(name);
        int calls = 0;
        for (size_t at = log.find("entry\n"); at != std::string::npos;
             at = log.find("entry\n", at + 1)) {
            calls += at == 0 || log[at - 1] == '\n';
        }
        return calls;
    }

  private:
    CScratchFolder folder_;
};

// A value for a fixture's settings file, whose backslashes start escapes.
inline std::string SettingText(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return escaped;
}

// vessimar-scan (or a copy of it given as program) with its standard output
// and standard error each in a file of the work folder, so a test sees both
// and may act while it runs.
class CScannerProcess {
  public:
    CScannerProcess(const std::vector<std::wstring>& args, const CScratchFolder& work,
                    std::wstring program = std::wstring())
        : out_(work.Path() + L"\\stdout.txt"), err_(work.Path() + L"\\stderr.txt") {
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        CUniqueFile out(CreateFileW(out_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        CUniqueFile err(CreateFileW(err_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_TRUE(out && err);
        if (program.empty()) {
            program = BuiltFile(L"vessimar-scan.exe");
        }
        std::wstring commandLine = QuoteArgument(program);
        for (const std::wstring& arg : args) {
            commandLine += L" " + QuoteArgument(arg);
        }
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out.Get();
        startup.hStdError = err.Get();
        PROCESS_INFORMATION info = {};
        // Wine now and then loses a new process before it starts (the child
        // ends during its loader's set-up and CreateProcess says
        // ERROR_INTERNAL_ERROR); that is the platform, not the program.
        BOOL created = FALSE;
        DWORD error = 0;
        for (int attempt = 0; attempt < 3 && !created; ++attempt) {
            created = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                     nullptr, nullptr, &startup, &info);
            error = created ? 0 : GetLastError();
            if (error != ERROR_INTERNAL_ERROR) {
                break;
            }
            Sleep(500);
        }
        EXPECT_TRUE(created) << error;
        process_.Reset(info.hProcess);
        CUniqueHandle thread(info.hThread);
    }

    // Waits for the end and reads what it wrote.
    ScannerRun Finish(DWORD timeoutMs) {
        ScannerRun run;
        if (WaitForSingleObject(process_.Get(), timeoutMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "vessimar-scan did not end";
            TerminateProcess(process_.Get(), 0xDEAD);
            WaitForSingleObject(process_.Get(), kDeadlineMs);
        }
        GetExitCodeProcess(process_.Get(), &run.exitCode);
        ReadWholeFile(out_, &run.output);
        ReadWholeFile(err_, &run.errors);
        return run;
    }

  private:
    std::wstring out_, err_;
    CUniqueHandle process_;
};

inline std::wstring JsonPath(const CScratchFolder& work) {
    return work.Path() + L"\\results.json";
}

// Runs the scanner (or a copy of it given as program) with --json into the
// work folder (a later --json wins) and reads the JSON back. meanwhile runs
// while the scanner does.
inline ScannerRun RunScanner(std::vector<std::wstring> args, const CScratchFolder& work,
                             DWORD timeoutMs = 120000, const std::function<void()>& meanwhile = {},
                             const std::wstring& program = std::wstring()) {
    std::wstring json = JsonPath(work);
    DeleteFileW(json.c_str());
    args.insert(args.begin(), {L"--json", json, L"--dumps", work.Path() + L"\\dumps"});
    CScannerProcess scanner(args, work, program);
    if (meanwhile) {
        meanwhile();
    }
    ScannerRun run = scanner.Finish(timeoutMs);
    std::string text;
    if (ReadWholeFile(json, &text)) {
        run.json = Json::parse(text, nullptr, false);
        EXPECT_FALSE(run.json.is_discarded()) << "the JSON file is not strict JSON";
    }
    return run;
}

// The width and height a PNG file's header gives; false unless the file
// starts with the PNG signature and its header chunk and ends with its end
// chunk.
inline bool PngSize(const std::wstring& path, uint32_t* width, uint32_t* height) {
    std::string bytes;
    ReadWholeFile(path, &bytes);
    const std::string signature = "\x89PNG\r\n\x1a\n";
    const std::string header("\0\0\0\x0dIHDR", 8);              // 13 bytes of data
    const std::string end("\0\0\0\0IEND\xae\x42\x60\x82", 12);  // no data, and its CRC
    if (bytes.size() < 33 + end.size() || bytes.compare(0, 8, signature) != 0 ||
        bytes.compare(8, 8, header) != 0 ||
        bytes.compare(bytes.size() - end.size(), end.size(), end) != 0) {
        return false;
    }
    auto big32 = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    *width = big32(16);
    *height = big32(20);
    return true;
}

// The record of the DLL whose file name is name.
inline const Json& Record(const ScannerRun& run, const std::string& name) {
    static const Json missing;
    for (const Json& r : run.json["plugins"]) {
        std::string path = r["path"];
        if (path.size() >= name.size() &&
            path.compare(path.size() - name.size(), name.size(), name) == 0) {
            return r;
        }
    }
    ADD_FAILURE() << name << " not in the results";
    return missing;
}

inline std::string Status(const ScannerRun& run, const std::string& name) {
    return Record(run, name).value("status", "<none>");
}

// The status of a record taken from the cache; "<scanned>" for one this run
// scanned.
inline std::string CachedStatus(const ScannerRun& run, const std::string& name) {
    const Json r = Record(run, name);
    return r.value("cached", false) ? r.value("status", "<none>") : "<scanned>";
}

// The table's line for a file, or "" when the table does not list it.
inline std::string TableLine(const ScannerRun& run, const std::string& file) {
    size_t end = run.output.find(" " + file + "\n");
    if (end == std::string::npos) {
        return std::string();
    }
    size_t start = run.output.rfind('\n', end);
    return run.output.substr(start + 1, end + file.size() + 1 - start);
}
