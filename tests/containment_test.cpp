// What a plug-in may not do to the machine while it is scanned: eat its
// memory, or start programs that outlive the scan; and what it was refused,
// told in its words.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "scanner_support.h"
#include "test_support.h"

namespace {

// The process id a fixture last logged after "<prefix> ", 0 when none.
DWORD LoggedProcess(const std::string& log, const std::string& prefix) {
    const size_t at = log.rfind(prefix + " ");
    return at == std::string::npos ? 0 : std::stoul(log.substr(at + prefix.size() + 1));
}

bool StillRuns(DWORD processId) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process) {
        return false;
    }
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

// A plug-in that takes memory without end is stopped at the limit, in
// words and with its limit; the machine never comes near being short of
// memory, and its neighbour is scanned in a new server, its peak kept.
TEST(Containment, APluginThatEatsMemoryIsStoppedAtTheLimit) {
    CPluginFolder plugins;
    plugins.Add(L"a-eater.dll", "name=Eater\neatMemory=1\n");
    plugins.Add(L"b-after.dll", "name=After\n");
    CScratchFolder work;
    for (const wchar_t* jobs : {L"1", L"2"}) {
        SCOPED_TRACE(Utf8(jobs));
        const ScannerRun run = RunScanner(
            {L"--max-memory", L"256", L"-j", jobs, L"--timeout", L"60", plugins.Path()}, work);
        const Json& eater = Record(run, "a-eater.dll");
        EXPECT_EQ(eater.value("status", ""), "timeout") << eater.dump();
        EXPECT_EQ(eater.value("limit", ""), "memory");
        EXPECT_EQ(eater.value("error", ""),
                  "It used more than 256 MB of memory and was stopped, at: Calling entry "
                  "point...");
        const Json& after = Record(run, "b-after.dll");
        EXPECT_EQ(after.value("status", ""), "ok") << after.dump();
        // Its own server's peak: the server and this plug-in, far below the limit.
        EXPECT_GT(after.value("peakMemoryMb", 0.0), 0.0) << after.dump();
        EXPECT_LT(after.value("peakMemoryMb", 0.0), 256.0) << after.dump();
    }
}

// A program a plug-in starts is named on it and ended with its server;
// with --no-programs the plug-in fails in words. A plug-in that asks to
// leave the job is refused. Nothing of them outlives the scan.
TEST(Containment, ProgramsAPluginStartsAreNamedAndEnded) {
    const std::string linger = SettingText(Utf8(BuiltFile(L"vsm_linger.exe")));
    CPluginFolder plugins;
    plugins.Add(L"starter.dll", "name=Starter\nhelper=" + linger + "\n");
    plugins.Add(L"leaver.dll", "name=Leaver\nhelperBreakaway=1\nhelper=" + linger + "\n");
    plugins.Add(L"quiet.dll", "name=Quiet\n");
    CScratchFolder work;
    for (const wchar_t* jobs : {L"1", L"2"}) {
        SCOPED_TRACE(Utf8(jobs));
        const ScannerRun listed = RunScanner({L"-j", jobs, plugins.Path()}, work);
        for (const char* name : {"starter.dll", "leaver.dll"}) {
            SCOPED_TRACE(name);
            const Json& record = Record(listed, name);
            EXPECT_EQ(record.value("status", ""), "ok") << record.dump();
            ASSERT_TRUE(record.contains("programs")) << record.dump();
            ASSERT_EQ(record["programs"].size(), 1u) << record.dump();
            const std::string program = record["programs"][0];
            EXPECT_NE(program.find("vsm_linger.exe"), std::string::npos) << program;
            EXPECT_EQ(record["warnings"].back(),
                      "It started " + program + ", which was ended with the scan server");
        }
        EXPECT_FALSE(Record(listed, "quiet.dll").contains("programs"));
        EXPECT_NE(plugins.Log(L"leaver.dll").find("breakaway refused 5"), std::string::npos)
            << plugins.Log(L"leaver.dll");
        const DWORD started = LoggedProcess(plugins.Log(L"starter.dll"), "helper started");
        ASSERT_NE(started, 0u) << plugins.Log(L"starter.dll");
        EXPECT_FALSE(StillRuns(started)) << "the program outlived the scan";
    }

    const ScannerRun forbidden = RunScanner({L"--no-programs", L"-j", L"1", plugins.Path()}, work);
    const Json& starter = Record(forbidden, "starter.dll");
    EXPECT_EQ(starter.value("status", ""), "error") << starter.dump();
    EXPECT_EQ(starter.value("limit", ""), "programs");
    const std::string error = starter.value("error", "");
    EXPECT_EQ(error.rfind("It started a program (", 0), 0u) << error;
    EXPECT_NE(error.find("vsm_linger.exe), which --no-programs forbids, and was stopped, at: "),
              std::string::npos)
        << error;
    EXPECT_EQ(Record(forbidden, "quiet.dll").value("status", ""), "ok");
    EXPECT_EQ(forbidden.exitCode, 1u) << forbidden.output;
}

// A program a plug-in started while it is scanned does not outlive the
// scanner even when the scanner itself is killed (not ended in order): its
// server's job ends with the scanner's handles, and all in it.
TEST(Containment, ProgramsAPluginStartedEndWhenTheScannerIsKilled) {
    const std::string linger = SettingText(Utf8(BuiltFile(L"vsm_linger.exe")));
    CPluginFolder plugins;
    plugins.Add(L"starter.dll", "name=Starter\nhelper=" + linger + "\nhangOn=45\n");
    CScratchFolder work;
    ServerLaunch launch;
    launch.program = BuiltFile(L"vessimar-scan.exe");
    launch.passInput = false;
    launch.rawArguments = {L"-j",      L"1",        L"--timeout",  L"600",
                           L"--dumps", work.Path(), plugins.Path()};
    CServerProcess scanner;
    std::string error;
    ASSERT_TRUE(scanner.Start(launch, &error)) << error;
    DWORD started = 0;
    for (int i = 0; i < 300 && started == 0; ++i) {
        Sleep(100);
        started = LoggedProcess(plugins.Log(L"starter.dll"), "helper started");
    }
    ASSERT_NE(started, 0u) << plugins.Log(L"starter.dll");
    ASSERT_TRUE(StillRuns(started));
    // The scanner alone, as a user's kill or a crash of it would end it.
    ASSERT_TRUE(TerminateProcess(scanner.ProcessHandle(), 1));
    for (int i = 0; i < 100 && StillRuns(started); ++i) {
        Sleep(100);
    }
    EXPECT_FALSE(StillRuns(started)) << "the program outlived the killed scanner";
}

// A plug-in that cannot save its settings fails, and its error (or its
// crash) names the write the system refused: its settings file, where a
// folder of that name stands (opening it for writing is refused with access
// denied, as Windows refuses a low-integrity server the user's files; a
// read-only file would not do, since Wine run as root writes it all the
// same), or a registry value set through a handle opened for reading. One
// it may write scans cleanly, its words untouched.
TEST(Containment, AWriteThePluginWasRefusedIsNamedInItsError) {
    CScratchFolder work;
    const std::wstring lockedPath = work.Path() + L"\\locked settings.ini";
    const std::wstring writable = work.Path() + L"\\settings.ini";
    ASSERT_TRUE(CreateDirectoryW(lockedPath.c_str(), nullptr));
    const std::string key = "Software\\Vessimar\\FixtureRefused";
    const struct {
        const wchar_t* file;
        std::string settings;
        const char* status;
        std::string refused;  // what the words name, empty: no words
    } kCases[] = {
        {L"refused.dll", "writeSettings=" + SettingText(Utf8(lockedPath)), "error",
         Utf8(lockedPath)},
        {L"crashes.dll", "writeSettings=" + SettingText(Utf8(lockedPath)) + "\nentry=fault",
         "crashed", Utf8(lockedPath)},
        {L"registry.dll", "writeRegistry=" + SettingText(key), "error", key + "\\settings"},
        {L"saved.dll", "writeSettings=" + SettingText(Utf8(writable)), "ok", ""},
    };
    CPluginFolder plugins;
    for (const auto& c : kCases) {
        plugins.Add(c.file, "name=Saver\n" + c.settings + "\n");
    }
    plugins.AddBundle(L"refused.vst3", "writeSettings=" + SettingText(Utf8(lockedPath)) + "\n");
    const ScannerRun run = RunScanner({L"-j", L"1", plugins.Path()}, work);
    for (const auto& c : kCases) {
        const std::string file = Utf8(c.file);
        SCOPED_TRACE(file);
        const Json& record = Record(run, file);
        EXPECT_EQ(record.value("status", ""), c.status) << record.dump();
        const std::string words = record.value("error", "");
        if (c.refused.empty()) {
            EXPECT_EQ(words.find("access denied"), std::string::npos) << words;
            continue;
        }
        EXPECT_NE(plugins.Log(c.file).find(" not written 5"), std::string::npos)
            << plugins.Log(c.file);
        const size_t at = words.find(" (access denied while writing ");
        ASSERT_NE(at, std::string::npos) << words;
        const size_t end = words.find(')', at);
        const std::string named = words.substr(at + 30, end - at - 30);
        // A file by the path it was given; a value by its key's whole name,
        // which starts with the user's.
        const bool isFile = c.refused == Utf8(lockedPath);
        EXPECT_EQ(
            isFile ? named : named.substr(named.size() - std::min(named.size(), c.refused.size())),
            c.refused)
            << words;
        EXPECT_TRUE(isFile || named.rfind("HKEY_USERS\\", 0) == 0) << words;
    }
    // A VST 3 module whose InitDll could not save its settings.
    const std::string module = Record(run, "refused.vst3").value("error", "");
    EXPECT_NE(module.find(" (access denied while writing " + Utf8(lockedPath) + ")"),
              std::string::npos)
        << module;
    HKEY software = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Vessimar", 0, KEY_ALL_ACCESS, &software) ==
        ERROR_SUCCESS) {
        RegDeleteKeyW(software, L"FixtureRefused");
        RegCloseKey(software);
    }
}

// The token line a fixture with logToken=1 logged last before the given
// count of lines: "integrity 12288, administrators enabled, privileges 21".
std::string TokenLine(const std::string& log, int nth) {
    size_t at = std::string::npos;
    for (int i = 0; i <= nth; ++i) {
        at = log.find("token integrity ", at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) {
            return std::string();
        }
    }
    return log.substr(at + 6, log.find('\n', at) - at - 6);
}

// What follows "<name> " in a token line, up to the comma.
std::string TokenPart(const std::string& line, const std::string& name) {
    const size_t at = line.find(name + " ");
    return at == std::string::npos
               ? "<none>"
               : line.substr(at + name.size() + 1, line.find(',', at) - at - name.size() - 1);
}

// --untrusted: the same verdicts as without, every protection named once
// on the console and in the JSON file, applied or not available with why;
// and what is reported applied to the token is what the server's own token
// shows (a fixture reads it), so a report cannot claim what did not happen.
TEST(Containment, UntrustedServersKeepTheVerdictsAndNameEachProtection) {
    CPluginFolder plugins;
    plugins.Add(L"plain.dll", "name=Plain\n");
    plugins.Add(L"crasher.dll", "name=Crasher\nentry=fault\n");
    plugins.Add(L"token.dll", "name=Token\nlogToken=1\n");
    CScratchFolder work;
    const ScannerRun trusted = RunScanner({L"-j", L"1", plugins.Path()}, work);
    const ScannerRun untrusted = RunScanner({L"--untrusted", L"-j", L"1", plugins.Path()}, work);
    EXPECT_FALSE(trusted.json.contains("protections"));
    EXPECT_EQ(trusted.errors.find("--untrusted"), std::string::npos) << trusted.errors;
    ASSERT_EQ(untrusted.json["plugins"].size(), trusted.json["plugins"].size());
    for (const char* name : {"plain.dll", "crasher.dll", "token.dll"}) {
        EXPECT_EQ(Status(untrusted, name), Status(trusted, name)) << name;
    }
    EXPECT_EQ(Status(untrusted, "plain.dll"), "ok");
    EXPECT_EQ(untrusted.exitCode, trusted.exitCode);

    const std::string before = TokenLine(plugins.Log(L"token.dll"), 0);
    const std::string after = TokenLine(plugins.Log(L"token.dll"), 1);
    ASSERT_FALSE(after.empty()) << plugins.Log(L"token.dll");
    const char* const kNames[] = {"no administrator rights", "no privileges", "low integrity",
                                  "no child processes", "no extension points"};
    const Json& protections = untrusted.json["protections"];
    ASSERT_EQ(protections.size(), std::size(kNames)) << untrusted.json.dump();
    for (size_t i = 0; i < std::size(kNames); ++i) {
        const Json& p = protections[i];
        SCOPED_TRACE(p.dump());
        EXPECT_EQ(p.value("protection", ""), kNames[i]);
        ASSERT_TRUE(p["applied"].is_boolean());
        const bool applied = p["applied"];
        const std::string why = p.value("why", "");
        EXPECT_FALSE(why.empty());
        EXPECT_NE(
            untrusted.errors.find(std::string("  ") + kNames[i] + ": " +
                                  (applied ? "applied" : "not available") + " (" + why + ")\n"),
            std::string::npos)
            << untrusted.errors;
        // What the server's token shows, before and with --untrusted.
        if (i == 0) {
            EXPECT_EQ(applied, TokenPart(after, "administrators") != "enabled") << after;
        } else if (i == 1) {
            EXPECT_EQ(applied, std::stoi(TokenPart(after, "privileges")) <= 1) << after;
        } else if (i == 2) {
            EXPECT_EQ(applied, TokenPart(after, "integrity") == "4096") << after;
        }
    }
    // With it, the token differs wherever the user had something to lose.
    if (TokenPart(before, "administrators") == "enabled" && protections[0]["applied"]) {
        EXPECT_EQ(TokenPart(after, "administrators"), "deny-only") << before << " / " << after;
    }
}

}  // namespace
