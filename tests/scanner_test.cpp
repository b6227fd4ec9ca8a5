// vessimar-scan end to end under Wine: the real command, the real servers and
// our fixture plug-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>

#include "client/dump_reader.h"
#include "foundation/unique_resource.h"
#include "pe_test_bytes.h"
#include "protocol/wire.h"
#include "resources/version.h"
#include "scanner/file_io.h"
#include "scanner/plugin_record.h"
#include "scanner/scheduler.h"
#include "scanner_support.h"
#include "test_support.h"

namespace {

TEST(Scanner, RoutesByMachineBeforeLoading) {
    CPluginFolder plugins;
    std::wstring x64 = plugins.Add(L"x64.dll", "name=Sixty-four\ncategory=1\n");
    std::wstring x86 = plugins.Add(L"x86.dll", "", L"fixture_plugin_x86.dll");
    plugins.AddBytes(L"text.dll", "just text\n");
    CPeBytes dll(L"fixture_plugin.dll");
    plugins.AddBytes(L"truncated.dll", dll.bytes.substr(0, 4096));
    std::string arm = dll.bytes;
    uint32_t peOffset = dll.Get32(0x3C);
    arm[peOffset + 4] = '\x64';
    arm[peOffset + 5] = '\xAA';
    plugins.AddBytes(L"arm64.dll", arm);

    CScratchFolder work;
    // No 32-bit server can run here: every x86 DLL says why, and the scan goes on.
    ScannerRun run =
        RunScanner({L"--server-x86", work.Path() + L"\\no-such-server.exe", plugins.Path()}, work);
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_EQ(Status(run, "x64.dll"), "ok");
    EXPECT_EQ(Record(run, "x64.dll")["architecture"], "x64");
    EXPECT_EQ(Record(run, "x64.dll")["name"], "Sixty-four");
    EXPECT_EQ(Status(run, "x86.dll"), "error");
    EXPECT_EQ(Record(run, "x86.dll")["architecture"], "x86");
    EXPECT_NE(
        Record(run, "x86.dll")["error"].get<std::string>().find("Cannot start the scan server"),
        std::string::npos);
    EXPECT_EQ(Record(run, "text.dll")["error"], "Not a PE file: no MZ signature");
    EXPECT_EQ(Record(run, "truncated.dll")["error"],
              "truncated: 4096 of " + std::to_string(dll.SectionsEnd()) + " bytes");
    EXPECT_EQ(Record(run, "arm64.dll")["error"], "Unsupported machine type 0xAA64 (ARM64)");
    for (const char* name : {"text.dll", "truncated.dll", "arm64.dll"}) {
        EXPECT_EQ(Status(run, name), "unsupported") << name;
    }
    EXPECT_EQ(run.json["summary"]["dlls"], 5);

    // Told to skip them, it sets x86 DLLs aside at once, which fails nothing.
    CScratchFolder work2;
    ScannerRun skipped = RunScanner({L"--skip-x86", x64, x86}, work2);
    EXPECT_EQ(skipped.exitCode, 0u) << skipped.output;
    EXPECT_EQ(Status(skipped, "x86.dll"), "skipped");
    EXPECT_EQ(Record(skipped, "x86.dll")["error"],
              "Not scanned: 32-bit DLLs are skipped (--skip-x86)");
    EXPECT_EQ(Status(skipped, "x64.dll"), "ok");
    EXPECT_EQ(skipped.json["summary"]["skipped"], 1);
    EXPECT_EQ(skipped.json["summary"]["error"], 0);
}

// A folder as real ones are: plug-ins among DLLs that are none.
TEST(Scanner, SetsAsideDllsThatAreNoPluginsWithoutLoadingThem) {
    CPluginFolder plugins;
    plugins.Add(L"plugin.dll", "name=Plugged\n");
    plugins.Add(L"main.dll", "name=Main Only\n", L"fixture_main_only.dll");
    plugins.Add(L"helper.dll", "", L"fixture_not_plugin.dll");
    plugins.Add(L"x86.dll", "", L"fixture_plugin_x86.dll");
    CScratchFolder work;
    std::wstring cache = work.Path() + L"\\cache.json";

    ScannerRun run = RunScanner({L"--skip-x86", L"--cache", cache, plugins.Path()}, work);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Status(run, "plugin.dll"), "ok");
    EXPECT_EQ(Status(run, "main.dll"), "ok");
    EXPECT_EQ(Record(run, "main.dll")["name"], "Main Only");
    EXPECT_EQ(Status(run, "helper.dll"), "notPlugin");
    EXPECT_EQ(Record(run, "helper.dll")["error"], "no VSTPluginMain or main export");
    EXPECT_FALSE(Record(run, "helper.dll").contains("categoryName"));
    EXPECT_FALSE(Record(run, "helper.dll").contains("format"));  // a plug-in of no format
    EXPECT_EQ(Status(run, "x86.dll"), "skipped");
    EXPECT_FALSE(plugins.WasLoaded(L"helper.dll"));
    const Json& summary = run.json["summary"];
    EXPECT_EQ(summary["dlls"], 4);
    EXPECT_EQ(summary["ok"], 2);
    EXPECT_EQ(summary["notPlugin"], 1);
    EXPECT_EQ(summary["skipped"], 1);
    EXPECT_EQ(summary["error"], 0);
    // The table leaves them out and says so in one line.
    EXPECT_NE(TableLine(run, "plugin.dll"), "");
    EXPECT_EQ(TableLine(run, "helper.dll"), "");
    EXPECT_EQ(TableLine(run, "x86.dll"), "");
    EXPECT_NE(
        run.output.find("\n2 DLLs set aside (1 not a plug-in, 1 skipped); --all lists them\n"),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("4 DLLs: 2 ok, 0 error, 0 crashed, 0 timeout, 0 blocked, "
                              "0 unsupported, "
                              "1 not a plug-in, 1 skipped (0 from the cache)"),
              std::string::npos)
        << run.output;

    // From the cache, not retried as a failure, still never loaded; --all lists them.
    ScannerRun again = RunScanner(
        {L"--skip-x86", L"--cache", cache, L"--retry-failed", L"--all", plugins.Path()}, work);
    EXPECT_EQ(again.exitCode, 0u) << again.output;
    EXPECT_EQ(CachedStatus(again, "helper.dll"), "notPlugin");
    EXPECT_EQ(Status(again, "x86.dll"), "skipped");
    EXPECT_FALSE(plugins.WasLoaded(L"helper.dll"));
    EXPECT_EQ(plugins.EntryCalls(L"plugin.dll"), 1);
    EXPECT_EQ(again.json["summary"]["notPlugin"], 1);
    EXPECT_EQ(TableLine(again, "helper.dll").substr(0, 29), "cached/notP~ x64             ")
        << again.output;
    EXPECT_EQ(TableLine(again, "x86.dll").substr(0, 29), "skipped      x86             ")
        << again.output;
    EXPECT_NE(again.output.find("note:  no VSTPluginMain or main export"), std::string::npos);
    EXPECT_EQ(again.output.find("set aside"), std::string::npos) << again.output;
}

// What the scanner cannot read for certain is not set aside: a damaged
// export table goes to a server, a file it cannot open is an error.
TEST(Scanner, DamagedExportTablesGoToTheServerAndLockedFilesAreErrors) {
    CPluginFolder plugins;
    CPeBytes damaged(L"fixture_not_plugin.dll");
    damaged.Set32(damaged.ExportEntry() + 4, 0x7FFF0000);  // a size far past its section
    plugins.AddBytes(L"damaged.dll", damaged.bytes);
    std::wstring lockedPath = plugins.Add(L"locked.dll", "name=Locked\n");
    CUniqueFile locked(CreateFileW(lockedPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(locked.IsValid());
    CScratchFolder work;
    ScannerRun run = RunScanner({plugins.Path()}, work);
    EXPECT_EQ(run.exitCode, 1u) << run.output;

    const Json& server = Record(run, "damaged.dll");
    EXPECT_EQ(server["status"], "error");
    EXPECT_EQ(server["error"], "Entry point not found, not a VST plugin");
    EXPECT_TRUE(plugins.WasLoaded(L"damaged.dll"));
    // Never probed, so no category: the table's column stays blank.
    EXPECT_EQ(server["category"], -1);
    EXPECT_FALSE(server.contains("categoryName"));
    EXPECT_EQ(TableLine(run, "damaged.dll").substr(0, 29), "error        x64             ")
        << run.output;

    const Json& unread = Record(run, "locked.dll");
    EXPECT_EQ(unread.value("status", ""), "error");
    EXPECT_EQ(unread.value("error", ""),
              "Cannot open the file: " + DescribeSystemError(ERROR_SHARING_VIOLATION));
    // Found unreadable while the run was planned, it never went to a server:
    // no scan time, no server line, and the progress named only the other DLL.
    EXPECT_FALSE(unread.contains("scanSeconds")) << unread.dump();
    EXPECT_FALSE(unread.contains("serverError")) << unread.dump();
    EXPECT_NE(run.errors.find("[0/1] "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("  damaged.dll\n"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("locked.dll"), std::string::npos) << run.errors;
}

TEST(Scanner, CrashInTheMiddleOfAFolderLosesOnlyThatDll) {
    CPluginFolder plugins;
    plugins.Add(L"a.dll", "name=A\n");
    plugins.Add(L"b.dll", "name=B\nfaultOn=47\n");
    plugins.Add(L"c.dll", "name=C\n");
    CScratchFolder work;
    // A server whose dumps take seconds, so the progress line can be seen.
    ScannerRun run = RunScanner(
        {L"--jobs", L"1", L"--server-x64", BuiltFile(L"vsm_slow_dump_server.exe"), plugins.Path()},
        work);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(Status(run, "a.dll"), "ok");
    EXPECT_EQ(Status(run, "c.dll"), "ok");
    const Json& crashed = Record(run, "b.dll");
    EXPECT_EQ(crashed["status"], "crashed");
    EXPECT_EQ(crashed["exitCode"], 9);
    EXPECT_EQ(crashed["lastStage"], "effGetVendorString");
    // While the dump was written, the progress line said so.
    EXPECT_NE(run.errors.find("b.dll (the server is writing a crash dump)"), std::string::npos)
        << run.errors;
    std::wstring dump = Utf8ToWide(crashed["dumpPath"].get<std::string>());
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(dump, &bytes)) << crashed.dump();
    EXPECT_EQ(bytes.substr(0, 4), "MDMP");
}

// Servers beyond one per core start only while cores stand idle: two
// plug-ins that hang hold the first two servers and leave the machine idle,
// so a third server scans the others before the hangs time out.
TEST(Scanner, IdleCoresGetAnotherServerWhilePluginsHang) {
    constexpr DWORD kTimeoutSeconds = 30;
    CPluginFolder plugins;
    plugins.Add(L"a-hang1.dll", "hang=sleep\n");
    plugins.Add(L"a-hang2.dll", "hang=sleep\n");
    std::vector<std::wstring> quick;
    for (const wchar_t* name : {L"quick1.dll", L"quick2.dll", L"quick3.dll"}) {
        quick.push_back(plugins.Add(name, "name=Quick\n"));
    }
    CScratchFolder work;
    DWORD quickDoneMs = 0;
    ScannerRun run = RunScanner(
        {L"--jobs", L"3", L"--timeout", std::to_wstring(kTimeoutSeconds), plugins.Path()}, work,
        120000, [&] {
            // Each fixture logs beside itself; "close end" once its scan is done.
            const DWORD start = GetTickCount();
            auto allLogged = [&] {
                for (const std::wstring& dll : quick) {
                    std::string log;
                    std::wstring path = dll.substr(0, dll.size() - 4) + L".log";
                    if (!ReadWholeFile(path, &log) || log.find("close end") == std::string::npos) {
                        return false;
                    }
                }
                return true;
            };
            while (!allLogged() && GetTickCount() - start < kTimeoutSeconds * 1000) {
                Sleep(100);
            }
            quickDoneMs = GetTickCount() - start;
        });
    EXPECT_EQ(Status(run, "a-hang1.dll"), "timeout");
    EXPECT_EQ(Status(run, "a-hang2.dll"), "timeout");
    for (const char* name : {"quick1.dll", "quick2.dll", "quick3.dll"}) {
        EXPECT_EQ(Status(run, name), "ok") << name;
    }
    // Without another server they would be scanned only once a hang timed out.
    EXPECT_LT(quickDoneMs, (kTimeoutSeconds - 5) * 1000) << "the quick ones waited for a hang";
    EXPECT_NE(GetFileAttributesW((work.Path() + L"\\dumps\\x64-3").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

// Whether a server beyond the cores starts is the idle reading's call: on
// busy cores the quick plug-ins wait for a hang to end, on idle ones another
// server takes them at once. The scheduler runs here with real servers and
// the reading it is given.
TEST(Scanner, ServersBeyondTheCoresStartOnlyOnIdleCores) {
    constexpr int kSilenceSeconds = 8;
    struct Case {
        const char* what;
        double idle;
        bool anotherServer;
    } cases[] = {{"busy cores", 0.0, false}, {"idle cores", 1.0, true}};
    for (const Case& c : cases) {
        CPluginFolder plugins;
        std::vector<PluginRecord> records;
        std::vector<ScanItem> items;
        for (const wchar_t* name : {L"a-hang1.dll", L"a-hang2.dll"}) {
            std::wstring path = plugins.Add(name, "hang=sleep\n");
            items.push_back({records.size(), PeArch::kX64, path, L""});
            records.push_back(NewRecord(path, "x64", StampOf(path), PluginFormat::kVst2));
        }
        for (const wchar_t* name : {L"quick1.dll", L"quick2.dll", L"quick3.dll"}) {
            std::wstring path = plugins.Add(name, "name=Quick\n");
            items.push_back({records.size(), PeArch::kX64, path, L""});
            records.push_back(NewRecord(path, "x64", StampOf(path), PluginFormat::kVst2));
        }
        CScratchFolder work;
        SchedulerSettings settings;
        settings.serverX64 = ServerProgram();
        settings.serverX86 = ServerProgram();
        settings.dumpFolder = work.Path();
        settings.jobs = 3;
        settings.eagerServers = 2;  // both taken by the hangs at once
        settings.limits.silenceSeconds = kSilenceSeconds;
        settings.idleShare = [&] { return c.idle; };
        const DWORD start = GetTickCount();
        std::atomic<DWORD> quickDoneMs{0};
        SchedulerCallbacks callbacks;
        callbacks.recordDone = [&](size_t index, const PluginRecord&) {
            if (index >= 2) {
                quickDoneMs = std::max<DWORD>(quickDoneMs, GetTickCount() - start);
            }
        };
        RunScans(settings, items, &records, callbacks);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].status, i < 2 ? "timeout" : "ok")
                << c.what << ": " << ToJson(records[i]).dump();
        }
        // Without another server the quick ones are scanned once a hang has
        // timed out, and only then.
        EXPECT_EQ(quickDoneMs < DWORD(kSilenceSeconds - 2) * 1000, c.anotherServer)
            << c.what << ": the quick ones were done after " << quickDoneMs << " ms";
        EXPECT_EQ(GetFileAttributesW((work.Path() + L"\\x64-3").c_str()) != INVALID_FILE_ATTRIBUTES,
                  c.anotherServer)
            << c.what;
    }
}

TEST(Scanner, SilenceNotTotalTimeEndsAScan) {
    CPluginFolder plugins;
    plugins.Add(L"sleeper.dll", "hang=sleep\n");
    // 20 members at 250 ms each: far longer than the time-out, never silent that long.
    std::string shells = "category=10\nshellDelayMs=250\nshells=";
    for (int i = 1; i <= 20; ++i) {
        shells += (i > 1 ? "|" : "") + std::to_string(i) + ":Member " + std::to_string(i);
    }
    plugins.Add(L"slow-shell.dll", shells + "\n");
    plugins.Add(L"quick.dll", "name=Quick\n");
    CScratchFolder work;
    // Dialogs are looked for all along: a hang without one (the splash is
    // no dialog) still waits for the time-out. --max-time 0 sets no limit on
    // the whole scan: the slow shell takes as long as it needs.
    ScannerRun run = RunScanner({L"--timeout", L"3", L"--dialog-wait", L"1", L"--max-time", L"0",
                                 L"--no-members", plugins.Path()},
                                work);
    const Json& hung = Record(run, "sleeper.dll");
    EXPECT_EQ(hung["status"], "timeout");
    EXPECT_EQ(hung["limit"], "silence");
    EXPECT_EQ(hung["lastStage"], "Calling entry point...");
    EXPECT_EQ(hung["windows"], Json::array());
    EXPECT_EQ(hung["error"], "No progress for 3 seconds after: Calling entry point...");
    EXPECT_EQ(Status(run, "slow-shell.dll"), "ok");
    EXPECT_EQ(Record(run, "slow-shell.dll")["members"].size(), 20u);
    EXPECT_EQ(Status(run, "quick.dll"), "ok");
}

// A plug-in waiting for an answer to its dialog is caught once the dialog
// has stood through --dialog-wait seconds of silence, long before the
// time-out, and the record says what the dialog said and shows it.
TEST(Scanner, DialogStandingInSilenceBlocksTheScanAndIsShown) {
    const std::string title = "Blocking Licence Dialog";
    const std::wstring crashTitle = L"Crash Under A Dialog";
    CPluginFolder plugins;
    std::wstring licence = plugins.Add(L"licence.dll", "hang=dialog\ndialogTitle=" + title + "\n");
    // A plug-in thread faults as the dialog comes up: the dialog stands
    // through the wait and seconds past it while the server writes its dump,
    // and a server writing its dump is no blocked one. (The servers here take
    // seconds over a dump.)
    plugins.Add(L"crash.dll", "hang=dialog\ndialogTitle=" + Utf8(crashTitle) +
                                  "\nentry=fault\nfault=idleThread\nfaultDelayMs=0\n");
    CScratchFolder work;
    // Whether a dump of either worker has been begun.
    auto dumpBegun = [&] {
        for (const wchar_t* worker : {L"x64-1", L"x64-2"}) {
            WIN32_FIND_DATAW data;
            CUniqueFind find(
                FindFirstFileW((work.Path() + L"\\dumps\\" + worker + L"\\*.mdmp").c_str(), &data));
            if (find) {
                return true;
            }
        }
        return false;
    };
    // The wait is one second from the server's last line, which came before
    // the dialog, and the scanner looks once a second: by this long after the
    // crash's dialog was first seen, the scanner has looked at it past the wait.
    const DWORD kPastTheWaitMs = 2500;
    RECT frame = {};
    bool dumpWhenShown = false;
    bool standingPastTheWait = false;
    // Watches both dialogs while the scanner runs.
    auto watch = [&] {
        // A message box is sized before it is shown, not before it is found.
        HWND dialog = nullptr;
        DWORD crashShown = 0;
        bool crashLooked = false;
        for (int i = 0; i < 1200 && !(dialog && crashLooked); ++i, Sleep(50)) {
            HWND found = FindWindowW(nullptr, Utf8ToWide(title).c_str());
            if (!dialog && found && IsWindowVisible(found)) {
                dialog = found;
                GetWindowRect(dialog, &frame);
            }
            HWND crash = FindWindowW(nullptr, crashTitle.c_str());
            bool shown = crash && IsWindowVisible(crash);
            if (!crashShown && shown) {
                crashShown = GetTickCount();
                dumpWhenShown = dumpBegun();
            } else if (crashShown && !crashLooked &&
                       GetTickCount() - crashShown >= kPastTheWaitMs) {
                standingPastTheWait = shown;
                crashLooked = true;
            }
        }
        ASSERT_TRUE(dialog) << "the plug-in showed no dialog";
        ASSERT_TRUE(crashShown) << "the crashing plug-in showed no dialog";
    };
    ScannerRun run =
        RunScanner({L"--jobs", L"2", L"--timeout", L"60", L"--dialog-wait", L"1", L"--server-x64",
                    BuiltFile(L"vsm_slow_dump_server.exe"), plugins.Path()},
                   work, 120000, watch);
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    const Json& blocked = Record(run, "licence.dll");
    const std::string said = "\"" + title + "\" \xE2\x80\x94 Please enter your licence key.";
    EXPECT_EQ(blocked["status"], "blocked") << blocked.dump();
    EXPECT_EQ(blocked["error"], said);
    EXPECT_EQ(blocked["lastStage"], "Calling entry point...");
    const Json dialog = blocked.value("dialog", Json::object());
    EXPECT_EQ(dialog.value("title", ""), title);
    EXPECT_EQ(dialog.value("text", ""), "Please enter your licence key.");
    EXPECT_EQ(TableLine(run, "licence.dll").substr(0, 8), "blocked ") << run.output;
    EXPECT_NE(run.output.find("error: " + said + "\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(", 1 blocked, "), std::string::npos) << run.output;
    EXPECT_EQ(run.json["summary"]["blocked"], 1);

    // The picture is a whole PNG of the dialog's size.
    uint32_t width = 0, height = 0;
    std::wstring shot = Utf8ToWide(dialog.value("windowShot", ""));
    EXPECT_EQ(shot.rfind(work.Path() + L"\\dumps\\", 0), 0u) << Utf8(shot);
    ASSERT_TRUE(PngSize(shot, &width, &height)) << Utf8(shot);
    EXPECT_EQ(width, uint32_t(frame.right - frame.left));
    EXPECT_EQ(height, uint32_t(frame.bottom - frame.top));

    // The dump was under way when the dialog came up and the dialog still
    // stood long after the wait had run out: the scanner saw a dialog older
    // than the wait in a server writing its dump, and called it a crash.
    EXPECT_TRUE(dumpWhenShown) << "no dump begun when the dialog came up";
    EXPECT_TRUE(standingPastTheWait) << "the dump was written before the wait ran out";
    const Json& crashed = Record(run, "crash.dll");
    EXPECT_EQ(crashed["status"], "crashed") << crashed.dump();
    EXPECT_EQ(crashed["exitCode"], 9);
    EXPECT_EQ(FileBytes(Utf8ToWide(crashed.value("dumpPath", "")), 4), "MDMP") << crashed.dump();
    EXPECT_FALSE(crashed.contains("dialog"));

    // With --dialog-wait 0 the dialog is left to the time-out, even one
    // longer than the default wait.
    CScratchFolder work2;
    ScannerRun off = RunScanner({L"--dialog-wait", L"0", L"--timeout", L"4", licence}, work2);
    const Json& hung = Record(off, "licence.dll");
    EXPECT_EQ(hung["status"], "timeout") << hung.dump();
    EXPECT_EQ(hung["windows"], Json::array({title}));
    EXPECT_FALSE(hung.contains("dialog"));
}

TEST(Scanner, ShellMembersAreScannedAndACrashingMemberLosesOnlyItself) {
    CPluginFolder plugins;
    plugins.Add(L"shell.dll",
                "name=Bundle\ncategory=10\nuseCurrentId=1\nmemberCategory=2\n"
                "shells=41414141:Alpha|42424242:Bravo|43434343:Crash|44444444:Delta\n"
                "faultOnId=43434343\n");
    CScratchFolder work;
    ScannerRun run = RunScanner({L"--jobs", L"2", plugins.Path()}, work);
    const Json& shell = Record(run, "shell.dll");
    EXPECT_EQ(shell["status"], "ok");
    ASSERT_EQ(shell["members"].size(), 4u);
    const char* names[] = {"Alpha", "Bravo", "Crash", "Delta"};
    for (size_t i = 0; i < 4; ++i) {
        const Json& member = shell["members"][i];
        EXPECT_EQ(member["memberName"], names[i]);
        if (i == 2) {
            EXPECT_EQ(member["status"], "crashed");
            EXPECT_EQ(member["exitCode"], 9);
        } else {
            EXPECT_EQ(member["status"], "ok") << names[i];
            EXPECT_EQ(member["name"], names[i]);
            EXPECT_EQ(member["id"], member["memberId"]);
            EXPECT_EQ(member["categoryName"], "Synth");
            EXPECT_EQ(member["kind"], "instrument");
        }
    }
    // The crashed member counts: in the summary, the dumps line and the exit status.
    EXPECT_EQ(run.json["summary"]["membersScanned"], 4);
    EXPECT_EQ(run.json["summary"]["members"]["crashed"], 1);
    EXPECT_EQ(run.json["summary"]["crashed"], 0);
    EXPECT_NE(run.output.find("4 shell members scanned (0 error, 1 crashed, 0 timeout, 0 blocked)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Crash dumps: "), std::string::npos) << run.output;
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_FALSE(shell.contains("membersTruncated"));
}

TEST(Scanner, ShellListCutByTheServerIsMarked) {
    CPluginFolder plugins;
    plugins.Add(L"endless.dll", "name=Endless\ncategory=10\nshellEndless=2\n");
    CScratchFolder work;
    // Some 33000 lines from the server, each flushed on its own: slow under Wine.
    ScannerRun run = RunScanner({L"--no-members", plugins.Path()}, work, 600000);
    const Json& shell = Record(run, "endless.dll");
    EXPECT_EQ(shell["status"], "ok");
    EXPECT_EQ(shell["membersTruncated"], true);
    ASSERT_EQ(shell["members"].size(), size_t(wire::kMaxShellAnswers));
    EXPECT_EQ(shell["members"].back()["memberName"],
              "Member " + std::to_string(wire::kMaxShellAnswers));
    std::string bound = std::to_string(wire::kMaxShellAnswers);
    ASSERT_EQ(shell["warnings"].size(), 1u);
    EXPECT_NE(shell["warnings"][0].get<std::string>().find("more than " + bound), std::string::npos)
        << shell["warnings"];
    EXPECT_NE(run.output.find("note:  shell list cut short, the plug-in never ended it; members "
                              "shown: " +
                              bound),
              std::string::npos);
}

// Every fault is reported as what it is, with the dump its own server wrote,
// charged to the plug-in that caused it and saying where and in which call;
// the healthy DLLs among them stay ok, and nothing a plug-in leaves behind
// holds the scanner. A DLL the server cannot load is explained from its file:
// the DLLs it needs that are missing, directly or through one beside it, and
// the format of one built for the other bitness (sent to the 64-bit server as
// if it were the 32-bit one), with the server's own line in serverError. The
// same folder with two servers and a short time-out, and with one server and
// the defaults.
TEST(Scanner, EveryFaultIsReportedAsWhatItIs) {
    const std::string notFound = "Failed to load library, err=126";
    struct Case {
        const wchar_t* name;
        std::string settings;
        const char* status;
        DWORD exitCode;
        std::vector<std::string> words;  // in the record's error, or its warnings when ok
        bool dump;
        const wchar_t* fixture = L"fixture_plugin.dll";
        // A load failure: the server's line, the DLLs named missing, and
        // whether the copy is alone in a folder of its own. Its error is
        // then words[0], the whole of it.
        std::string serverError = std::string();
        std::vector<std::string> missing = {};
        bool alone = false;
    } cases[] = {
        {L"abort.dll",
         "faultOn=48\nfault=abort\n",
         "crashed",
         9,
         {"server: abort() called, called from abort.dll+0x", "; last step: effGetProductString"},
         true},
        {L"exit.dll",
         "entry=fault\nfault=exit\n",
         "crashed",
         0,
         {"The plug-in ended the scan server itself (exit code 0)"},
         false},
        {L"failfast.dll",
         "entry=fault\nfault=failFast\n",
         "crashed",
         0xC0000409,
         {"a fail-fast"},
         false},
        {L"helper.dll",
         "helper=" + SettingText(Utf8(BuiltFile(L"vsm_linger.exe"))) + "\nname=Helper\n",
         "ok",
         0,
         {},
         false},
        {L"ok-a.dll", "name=A\n", "ok", 0, {}, false},
        {L"ok-m.dll", "name=M\n", "ok", 0, {}, false},
        {L"ok-z.dll", "name=Z\n", "ok", 0, {}, false},
        {L"overflow.dll",
         "entry=fault\nfault=stackOverflow\n",
         "crashed",
         9,
         {"stack overflow"},
         true},
        {L"overflow-small.dll",
         "entry=fault\nfault=smallStackOverflow\n",
         "crashed",
         9,
         {"stack overflow in overflow-small.dll+0x", "last step: VSTPluginMain"},
         true},
        {L"overflow-threaded.dll",
         "faultOn=51\nfault=smallStackOverflow\nonThread=1\n",
         "crashed",
         9,
         {"stack overflow in overflow-threaded.dll+0x", "last step: effCanDo"},
         true},
        {L"overrun.dll",
         "fill.name=10000\n",
         "crashed",
         9,
         {"access violation writing", "last step: effGetEffectName"},
         true},
        {L"overrun-runtime.dll",
         "entry=fault\nfault=overrun\n",
         "crashed",
         9,
         {"in msvcrt.dll, called from overrun-runtime.dll+0x"},
         true},
        {L"own-filter.dll",
         "filter=entry\nentry=fault\n",
         "crashed",
         9,
         {"access violation writing 0x0 in own-filter.dll+0x"},
         true},
        // What an MSVC runtime raises for an invalid parameter. (MinGW's msvcrt.dll
        // under Wine never calls the server's handler: fault=crtParam only
        // crashes on Windows.)
        {L"crt-raised.dll",
         "entry=fault\nfault=raise\nraiseCode=C0000417\n",
         "crashed",
         9,
         {"invalid parameter passed to the C runtime", "called from crt-raised.dll+0x"},
         true},
        {L"null-call.dll",
         "entry=fault\nfault=nullCall\n",
         "crashed",
         9,
         {"called a null function pointer, called from null-call.dll+0x"},
         true},
        {L"garbage.dll",
         "entry=garbage\n",
         "error",
         0,
         {"The entry point returned an invalid effect (0x12345678)"},
         false},
        {L"in-vendor.dll", "faultOn=47\n", "crashed", 9, {"last step: effGetVendorString"}, true},
        {L"in-shell-list.dll",
         "category=10\nfaultOn=70\n",
         "crashed",
         9,
         {"last step: effShellGetNextPlugin"},
         true},
        {L"late.dll",
         "faultOn=45\nfault=idleThread\nfaultDelayMs=300\n",
         "crashed",
         9,
         {"access violation executing", "on a thread it started"},
         true},
        // Its thread started through the C runtime, as MSVC's std::thread's
        // do: the system sees it start there, not in the plug-in.
        {L"late-crt.dll",
         "faultOn=45\nfault=idleThread\nfaultDelayMs=300\nthreadStart=crt\n",
         "crashed",
         9,
         {"access violation executing", "on a thread it started"},
         true},
        {L"late-loaded.dll",
         "faultOn=45\nfault=idleThread\nfaultDelayMs=300\npin=1\n",
         "crashed",
         9,
         {"access violation writing 0x0 in late-loaded.dll+0x", "on a thread it started"},
         true},
        {L"lingering.dll",
         "faultOn=45\nfault=idleThread\nfaultDelayMs=600000\npin=1\n",
         "ok",
         0,
         {"A thread it started still ran after it was closed and freed"},
         false},
        {L"print.dll", "print=1\nname=Printer\n", "ok", 0, {}, false},
        {L"same-member.dll",
         "category=10\nshellEndless=1\n",
         "ok",
         0,
         {"answered only shell members it had already listed for 64 answers in a row (the last "
          "00000033, after 65 answers)"},
         false},
        {L"thread.dll",
         "faultOn=47\nfault=thread\n",
         "crashed",
         9,
         {"access violation writing 0x0 in thread.dll+0x"},
         true},
        {L"direct.dll",
         "",
         "error",
         0,
         {"Cannot load: vsm_absent.dll is missing (needed by direct.dll)"},
         false,
         L"fixture_needs_absent.dll",
         notFound,
         {"vsm_absent.dll"}},
        {L"through.dll",
         "",
         "error",
         0,
         {"Cannot load: vsm_absent.dll is missing (needed by through.dll through "
          "vsm_dep_helper.dll)"},
         false,
         L"fixture_needs_helper.dll",
         notFound,
         {"vsm_absent.dll"}},
        {L"lonely.dll",
         "",
         "error",
         0,
         {"Cannot load: vsm_dep_helper.dll is missing (needed by lonely.dll)"},
         false,
         L"fixture_needs_helper.dll",
         notFound,
         {"vsm_dep_helper.dll"},
         true},
        {L"wrong.dll",
         "",
         "error",
         0,
         {"Cannot load: not a valid x64 DLL (damaged or built for another system)"},
         false,
         L"fixture_plugin_x86.dll",
         "Failed to load library, err=193"},
        // What real plug-ins most often lack, with what the user can do.
        {L"vcredist.dll",
         "",
         "error",
         0,
         {"Cannot load: MSVCP140_CODECVT_IDS.dll is missing (needed by vcredist.dll). It is part "
          "of the Microsoft Visual C++ 2015\xE2\x80\x93"
          "2022 Redistributable (x64); installing it may fix this"},
         false,
         L"fixture_needs_vcredist.dll",
         notFound,
         {"MSVCP140_CODECVT_IDS.dll"}},
        {L"debug-build.dll",
         "",
         "error",
         0,
         {"Cannot load: VCRUNTIME140D.dll is missing (needed by debug-build.dll). This is a debug "
          "build of the plug-in: its debug runtime comes only with Visual Studio; ask its maker "
          "for a release build"},
         false,
         L"fixture_needs_debug_crt.dll",
         notFound,
         {"VCRUNTIME140D.dll"}},
        {L"dotnet-shimless.dll",
         "",
         "error",
         0,
         {"Cannot load: Ijwhost.dll is missing (needed by dotnet-shimless.dll). This is a .NET "
          "plug-in whose host shim (Ijwhost.dll, shipped beside it) is missing; reinstalling the "
          "plug-in may fix this"},
         false,
         L"fixture_dotnet.dll",
         notFound,
         {"Ijwhost.dll"},
         true},
        // Its shim beside it, failing to start .NET.
        {L"dotnet.dll",
         "",
         "crashed",
         9,
         {"unhandled C++ exception in kernelbase.dll, called from Ijwhost.dll+0x",
          "; .NET could not be started for it: it asks for the .NET Desktop Runtime 8.0 (x64) "
          "(Microsoft.WindowsDesktop.App 8.0.1) in its dotnet.runtimeconfig.json; installing that "
          "runtime may fix this",
          "last step: VSTPluginMain"},
         true,
         L"fixture_dotnet.dll"},
    };
    CPluginFolder plugins;
    CScratchFolder alone;
    std::vector<std::wstring> paths = {plugins.Path()};
    for (const Case& c : cases) {
        std::wstring path = plugins.Add(c.name, c.settings, c.fixture);
        if (c.alone) {
            paths.push_back(alone.Path() + L"\\" + c.name);
            ASSERT_TRUE(MoveFileW(path.c_str(), paths.back().c_str()));
        }
    }
    // What through.dll and dotnet.dll need beside them; themselves no plug-ins.
    plugins.Add(L"vsm_dep_helper.dll", "", L"vsm_dep_helper.dll");
    plugins.Add(L"Ijwhost.dll", "", L"Ijwhost.dll");
    ASSERT_TRUE(WriteTestFile(
        plugins.Path() + L"\\dotnet.runtimeconfig.json",
        R"({"runtimeOptions": {"tfm": "net8.0", "framework": {"name": "Microsoft.WindowsDesktop.App", "version": "8.0.1"}}})"));
    const std::vector<std::vector<std::wstring>> settings = {
        {L"--jobs", L"2", L"--timeout", L"5", L"--server-x86", ServerProgram()},
        {L"--jobs", L"1", L"--server-x86", ServerProgram()}};
    ScannerRun run;
    for (const std::vector<std::wstring>& options : settings) {
        CScratchFolder work;
        std::vector<std::wstring> args = options;
        args.insert(args.end(), paths.begin(), paths.end());
        run = RunScanner(args, work, 600000);
        const std::string how = Utf8(options[1]) + " servers";
        EXPECT_EQ(run.exitCode, 1u);
        std::set<std::string> dumps;
        for (const Case& c : cases) {
            const std::string name = Utf8(c.name);
            const Json& r = Record(run, name);
            EXPECT_EQ(r.value("status", ""), c.status) << how << ", " << name << ": " << r.dump();
            const std::string said = r.value("error", "") + r.value("warnings", Json()).dump();
            for (const std::string& words : c.words) {
                EXPECT_NE(said.find(words), std::string::npos)
                    << how << ", " << name << ": " << r.dump();
            }
            if (!c.serverError.empty()) {
                EXPECT_EQ(r.value("error", ""), c.words.at(0)) << how << ", " << name;
                EXPECT_EQ(r.value("serverError", ""), c.serverError) << how << ", " << name;
                EXPECT_EQ(r.value("missingDlls", std::vector<std::string>()), c.missing)
                    << how << ", " << name;
                EXPECT_NE(run.output.find(name + "\n             error: " + c.words[0] + "\n"),
                          std::string::npos)
                    << how << ": " << run.output;
            }
            if (std::string(c.status) != "crashed") {
                continue;
            }
            // Each of these crashes is its own plug-in's, never an earlier one's.
            EXPECT_EQ(said.find("scanned before"), std::string::npos) << how << ", " << name;
            ASSERT_TRUE(r.contains("exitCode")) << name;
            EXPECT_EQ(r["exitCode"].get<DWORD>(), c.exitCode) << how << ", " << name;
            std::string dump = r.value("dumpPath", "");
            EXPECT_EQ(!dump.empty(), c.dump) << how << ", " << name << ": " << r.dump();
            if (dump.empty()) {
                continue;
            }
            EXPECT_TRUE(dumps.insert(dump).second) << name << " got another DLL's dump";
            // The dump is whole, and names this DLL's request as the owner of
            // the thread that crashed.
            DumpContents contents;
            ASSERT_TRUE(ReadDump(Utf8ToWide(dump), &contents)) << how << ", " << name;
            ASSERT_TRUE(contents.hasNote) << name;
            EXPECT_EQ(WideToUtf8(contents.note.ownerRequest), r.value("path", ""))
                << how << ", " << name;
        }
        // Nothing a plug-in printed, to either stream, reached the scanner's.
        EXPECT_EQ(run.output.find("printed"), std::string::npos) << run.output;
        EXPECT_EQ(run.errors.find("printed"), std::string::npos) << run.errors;
        // A plug-in that looks fine but leaves threads running says so in the table.
        EXPECT_NE(run.output.find("note:  A thread it started still ran after it was closed and "
                                  "freed: a host that unloads it may crash\n"),
                  std::string::npos)
            << run.output;
    }
    // The crash site read from the dump: the module, and an offset inside the
    // function that faulted.
    const Json& thread = Record(run, "thread.dll");
    ASSERT_TRUE(thread.contains("crash")) << thread.dump();
    EXPECT_EQ(thread["crash"]["code"], "0xC0000005");
    EXPECT_EQ(thread["crash"]["module"], "thread.dll");
    EXPECT_EQ(thread["crash"]["what"], "access violation writing 0x0");
    CUniqueModule image(LoadLibraryExW(BuiltFile(L"fixture_plugin.dll").c_str(), nullptr,
                                       DONT_RESOLVE_DLL_REFERENCES));
    ASSERT_TRUE(image);
    uintptr_t function =
        reinterpret_cast<uintptr_t>(GetProcAddress(image.Get(), "FixtureAccessFault")) -
        reinterpret_cast<uintptr_t>(image.Get());
    uintptr_t offset = std::stoull(thread["crash"]["offset"].get<std::string>(), nullptr, 16);
    EXPECT_GE(offset, function);
    EXPECT_LT(offset, function + 32);
    // The helper a plug-in started ended with its server.
    std::string log;
    ReadWholeFile(plugins.Path() + L"\\helper.log", &log);
    size_t at = log.find("helper started ");
    ASSERT_NE(at, std::string::npos) << log;
    DWORD pid = static_cast<DWORD>(std::stoul(log.substr(at + 15)));
    CUniqueHandle helper(OpenProcess(SYNCHRONIZE, FALSE, pid));
    EXPECT_TRUE(!helper || WaitForSingleObject(helper.Get(), 5000) == WAIT_OBJECT_0);
}

// A thread a plug-in left running that faults after its scan had finished is
// that plug-in's crash, with its own dump: found between requests or during
// the next one, whose DLL is then scanned again on a fresh server, or when
// the last DLL's server is ended. A shell's library stays loaded for its
// members' requests and is freed at the start of the next request or as the
// server ends, each time waiting for the threads it started: a fault a second
// after its scan lands there however long the scanner takes in between.
TEST(Scanner, CrashAfterItsScanIsChargedToTheDllThatLeftTheThread) {
    const std::string late =
        "category=10\nshells=1:One\nfaultOn=70\nfault=idleThread\nfaultDelayMs=1000\npin=1\n";
    CPluginFolder plugins;
    plugins.Add(L"a-late.dll", late);
    plugins.Add(L"b-next.dll", "name=Next\n");
    plugins.Add(L"c-last.dll", late);
    CScratchFolder work;
    ScannerRun run = RunScanner({L"--jobs", L"1", L"--no-members", plugins.Path()}, work);
    EXPECT_EQ(run.exitCode, 1u) << run.output << run.errors;
    std::set<std::string> dumps;
    for (const char* name : {"a-late.dll", "c-last.dll"}) {
        const Json& r = Record(run, name);
        EXPECT_EQ(r.value("status", ""), "crashed") << r.dump();
        const std::string error = r.value("error", "");
        EXPECT_EQ(error.rfind("Crashed after its scan had finished: ", 0), 0u) << r.dump();
        EXPECT_NE(error.find("access violation writing 0x0 in " + std::string(name) + "+0x"),
                  std::string::npos)
            << r.dump();
        EXPECT_EQ(r.value("exitCode", 0u), 9u) << r.dump();
        const std::string dump = r.value("dumpPath", "");
        EXPECT_TRUE(dumps.insert(dump).second) << name << " got another DLL's dump";
        DumpContents contents;
        EXPECT_TRUE(ReadDump(Utf8ToWide(dump), &contents)) << r.dump();
        EXPECT_TRUE(contents.hasNote) << name;
        EXPECT_EQ(WideToUtf8(contents.note.ownerRequest), r.value("path", "")) << name;
        EXPECT_EQ(TableLine(run, name).substr(0, 8), "crashed ") << run.output;
    }
    const Json& next = Record(run, "b-next.dll");
    EXPECT_EQ(next.value("status", ""), "ok") << next.dump();
    EXPECT_EQ(next.value("name", ""), "Next");
    EXPECT_EQ(next.value("warnings", Json::array()), Json::array()) << next.dump();
}

// Only a dump this server wrote during this request is linked, and only when
// the server ended with the crash's code 9: an old dump in the worker's
// folder is no dump of a server that ends with 9 without writing one, and a
// new file there is none of a server that ended with another code.
TEST(Scanner, OnlyANewDumpOfACrashIsLinked) {
    CScratchFolder work;
    const std::wstring folder = work.Path() + L"\\dumps\\x64-1";  // the one worker's
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), ERROR_SUCCESS);
    const std::wstring old = folder + L"\\ScanServer-x64-2020-01-02-03-04-05.mdmp";
    ASSERT_TRUE(WriteTestFile(old, "MDMP"));
    const std::wstring fresh = folder + L"\\ScanServer-x64-2021-01-02-03-04-05.mdmp";
    CPluginFolder plugins;
    plugins.Add(L"a-nine.dll", "entry=fault\nfault=exit\nexitCode=9\n");
    plugins.Add(L"b-three.dll",
                "entry=fault\nfault=exit\nexitCode=3\nexitFile=" + SettingText(Utf8(fresh)) + "\n");
    ScannerRun run = RunScanner({L"--jobs", L"1", plugins.Path()}, work);
    EXPECT_EQ(run.exitCode, 1u) << run.output << run.errors;
    EXPECT_EQ(FileBytes(fresh), "MDMP") << "the plug-in left no file";
    const struct {
        const char* name;
        DWORD exitCode;
    } cases[] = {{"a-nine.dll", 9}, {"b-three.dll", 3}};
    for (const auto& c : cases) {
        const Json& r = Record(run, c.name);
        EXPECT_EQ(r.value("status", ""), "crashed") << r.dump();
        EXPECT_EQ(r.value("exitCode", 0xDEADu), c.exitCode) << r.dump();
        EXPECT_EQ(r.value("dumpPath", "<none>"), "") << r.dump();
        EXPECT_FALSE(r.contains("crash")) << r.dump();
        EXPECT_EQ(r.value("error", "").find(".mdmp"), std::string::npos) << r.dump();
    }
    EXPECT_EQ(run.output.find("dump:"), std::string::npos) << run.output;
}

// Progress, not noise, keeps a scan alive: a plug-in calling the host again
// and again ends by the silence time-out, one making real but endless
// progress by --max-time; the record says which limit ended it.
TEST(Scanner, ChattyAndEndlessPluginsAreEndedByTheirLimit) {
    CPluginFolder plugins;
    plugins.Add(L"chatty.dll", "idleLoop=1\n");
    plugins.Add(L"endless.dll", "category=10\nshellEndless=2\nshellDelayMs=20\n");
    plugins.Add(L"fine.dll", "name=Fine\n");
    CScratchFolder work;
    ScannerRun run = RunScanner(
        {L"--jobs", L"2", L"--timeout", L"3", L"--max-time", L"8", plugins.Path()}, work);
    const Json& chatty = Record(run, "chatty.dll");
    EXPECT_EQ(chatty.value("status", ""), "timeout") << chatty.dump();
    EXPECT_EQ(chatty.value("limit", ""), "silence");
    EXPECT_EQ(chatty.value("lastStage", ""), "Audio master callback: 3 - audioMasterIdle");
    const Json& endless = Record(run, "endless.dll");
    EXPECT_EQ(endless.value("status", ""), "timeout") << endless.dump();
    EXPECT_EQ(endless.value("limit", ""), "maxTime");
    EXPECT_NE(endless.value("error", "").find("--max-time of 8 seconds"), std::string::npos);
    // Ended by the limit when it came, not much later.
    EXPECT_GE(endless.value("scanSeconds", 0.0), 8.0) << endless.dump();
    EXPECT_LT(endless.value("scanSeconds", 0.0), 13.0) << endless.dump();
    EXPECT_EQ(Status(run, "fine.dll"), "ok");
}

// Keeps a core busy until the flag is set.
DWORD WINAPI Spin(void* flag) {
    volatile unsigned long long n = 0;
    while (!static_cast<std::atomic<bool>*>(flag)->load()) {
        n = n + 1;
    }
    return 0;
}

// A VST 3 module whose thread, started through the C runtime in initialize
// (as MSVC's std::thread starts one), crashes two seconds later: the module
// is the last its server scans, and the machine is busy. The crash is still
// its own, not lost as the server ends.
TEST(Scanner, ALateCrashOnARuntimeThreadIsCaughtOnABusyMachine) {
    CPluginFolder plugins;
    plugins.Add(L"fine.dll", "name=Fine\n");
    plugins.Add(L"late.vst3",
                "faultIn=initialize\nfault=idleThread\nfaultDelayMs=2000\nthreadStart=crt\n",
                L"fixture_vst3.vst3");
    // Both cores busy while it runs, as a loaded machine's are.
    std::atomic<bool> stop{false};
    std::vector<CUniqueHandle> spinners;
    for (int i = 0; i < 2; ++i) {
        spinners.emplace_back(CreateThread(nullptr, 0, Spin, &stop, 0, nullptr));
    }
    CScratchFolder work;
    const ScannerRun run = RunScanner({L"-j", L"1", plugins.Path()}, work);
    stop = true;
    for (CUniqueHandle& spinner : spinners) {
        WaitForSingleObject(spinner.Get(), kDeadlineMs);
    }
    const Json& late = Record(run, "late.vst3")["members"][0];
    EXPECT_EQ(late.value("status", ""), "crashed") << late.dump();
    EXPECT_NE(late.value("error", "").find("on a thread it started"), std::string::npos)
        << late.dump();
    EXPECT_EQ(Status(run, "fine.dll"), "ok");
}

// A thread that outlives its plug-in's scan (the plug-in keeps its DLL
// loaded) and faults while the server waits for the next request, or before
// it was told to end, is the previous plug-in's crash; a request that ran
// beside another plug-in's leftover threads is sent again to a fresh server.
TEST(ScanSession, LeftoverThreadsAreChargedToThePluginThatStartedThem) {
    CPluginFolder plugins;
    // Outlives the server's two-second wait for it, then faults.
    std::string idle = Utf8(plugins.Add(
        L"idle.dll", "faultOn=45\nfault=idleThread\nfaultDelayMs=2500\npin=1\nname=Idle\n"));
    std::string fine = Utf8(plugins.Add(L"fine.dll", "name=Fine\n"));
    // A shell whose thread sleeps on after the library is freed.
    std::string shell = Utf8(plugins.Add(L"shell.dll",
                                         "category=10\nshells=1:One\nfaultOn=70\nfault=idleThread\n"
                                         "faultDelayMs=600000\n"));
    CScratchFolder dumps;
    SessionSettings settings;
    settings.program = ServerProgram();
    settings.dumpFolder = dumps.Path();
    CScanSession session(settings);
    // Waits, bounded, for the server to begin another dump.
    size_t dumpsSeen = 0;
    auto dumpStarted = [&] {
        for (DWORD waited = 0; waited < kDeadlineMs; waited += 100) {
            if (dumps.Files().size() > dumpsSeen) {
                ++dumpsSeen;
                return true;
            }
            Sleep(100);
        }
        return false;
    };

    RequestResult first = session.Scan(idle);
    EXPECT_EQ(first.kind, RequestResult::Kind::kCompleted);
    ASSERT_FALSE(first.output.warnings.empty());
    std::wstring library;
    unsigned long count = 0;
    EXPECT_TRUE(ThreadsLeftBy(first.output.warnings.front(), &library, &count));
    EXPECT_EQ(WideToUtf8(library), idle);
    ASSERT_TRUE(dumpStarted());
    RequestResult next = session.Scan(fine);
    EXPECT_EQ(next.kind, RequestResult::Kind::kCompleted);
    EXPECT_TRUE(next.previousCrashed);
    EXPECT_EQ(next.previousCrash.exitCode, 9u);
    EXPECT_EQ(FileBytes(next.previousCrash.dumpPath, 4), "MDMP");
    EXPECT_EQ(WideToUtf8(next.previousCrash.ownerLibrary), idle);

    // Freed at the start of the next request, the shell's thread runs on: that
    // request is scanned again on a fresh server, and the warning is the shell's.
    EXPECT_EQ(session.Scan(shell).kind, RequestResult::Kind::kCompleted);
    DWORD shellServer = session.ServerProcessId();
    RequestResult afterShell = session.Scan(fine);
    EXPECT_EQ(afterShell.kind, RequestResult::Kind::kCompleted);
    ASSERT_EQ(afterShell.previousWarnings.size(), 1u)
        << afterShell.output.info.size() << " info lines, last: " << afterShell.output.LastStage();
    EXPECT_TRUE(ThreadsLeftBy(afterShell.previousWarnings.front(), &library, &count));
    EXPECT_EQ(WideToUtf8(library), shell);
    EXPECT_TRUE(afterShell.output.warnings.empty());
    EXPECT_NE(session.ServerProcessId(), shellServer);
    EXPECT_NE(session.ServerProcessId(), 0u);

    // A thread that faults before the server is told to end.
    EXPECT_EQ(session.Scan(idle).kind, RequestResult::Kind::kCompleted);
    ASSERT_TRUE(dumpStarted());
    ServerCrash last;
    ASSERT_TRUE(session.Finish(&last));
    EXPECT_EQ(last.exitCode, 9u);
    EXPECT_EQ(FileBytes(last.dumpPath, 4), "MDMP");
    EXPECT_NE(last.dumpPath, next.previousCrash.dumpPath);
    EXPECT_EQ(WideToUtf8(last.ownerLibrary), idle);

    CScanSession healthy(settings);
    EXPECT_EQ(healthy.Scan(fine).kind, RequestResult::Kind::kCompleted);
    EXPECT_FALSE(healthy.Finish(&last));
}

// A server a leaking plug-in has filled is replaced before the next request,
// so the next plug-in does not run out of memory for it; one that holds
// little keeps serving.
TEST(ScanSession, ServerOverItsMemoryLimitIsReplacedBeforeTheNextRequest) {
    CPluginFolder plugins;
    std::string leaky = Utf8(plugins.Add(L"leaky.dll", "leakMb=48\n"));
    std::string fine = Utf8(plugins.Add(L"fine.dll", "name=Fine\n"));
    CScratchFolder dumps;
    SessionSettings settings;
    settings.program = ServerProgram();
    settings.dumpFolder = dumps.Path();
    settings.memoryLimitMb = 64;
    CScanSession session(settings);

    EXPECT_EQ(session.Scan(fine).kind, RequestResult::Kind::kCompleted);
    const DWORD first = session.ServerProcessId();
    EXPECT_EQ(session.Scan(fine).kind, RequestResult::Kind::kCompleted);
    EXPECT_EQ(session.Scan(leaky).kind, RequestResult::Kind::kCompleted);
    EXPECT_EQ(session.ServerProcessId(), first);

    RequestResult next = session.Scan(fine);
    EXPECT_EQ(next.kind, RequestResult::Kind::kCompleted);
    EXPECT_FALSE(next.previousCrashed);
    EXPECT_NE(session.ServerProcessId(), first);
    EXPECT_NE(session.ServerProcessId(), 0u);
    ServerCrash none;
    EXPECT_FALSE(session.Finish(&none));
}

// The scanner's own servers: one that holds more than 1 GiB after a request
// is replaced before the next, whose DLL is then scanned by another server
// process; the DLL that leaked is ok, and one that holds little keeps its
// server. Each copy logs the process it was loaded in.
TEST(Scanner, ServerHoldingMoreThanOneGigabyteIsReplaced) {
    CPluginFolder plugins;
    plugins.Add(L"a-first.dll", "name=First\nlogPid=1\n");
    plugins.Add(L"b-leaky.dll", "name=Leaky\nlogPid=1\nleakMb=1300\n");
    plugins.Add(L"c-next.dll", "name=Next\nlogPid=1\n");
    CScratchFolder work;
    ScannerRun run = RunScanner({L"--jobs", L"1", plugins.Path()}, work);
    EXPECT_EQ(run.exitCode, 0u) << run.output << run.errors;
    for (const char* name : {"a-first.dll", "b-leaky.dll", "c-next.dll"}) {
        const Json& r = Record(run, name);
        EXPECT_EQ(r.value("status", ""), "ok") << r.dump();
        EXPECT_EQ(r.value("warnings", Json::array()), Json::array()) << r.dump();
    }
    auto server = [&](const wchar_t* name) {
        std::vector<std::string> lines = Lines(plugins.Log(name));
        auto pid = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.rfind("pid ", 0) == 0; });
        EXPECT_NE(pid, lines.end()) << Utf8(name) << " logged no process";
        return pid == lines.end() ? 0ul : std::stoul(pid->substr(4));
    };
    const unsigned long first = server(L"a-first.dll");
    EXPECT_NE(first, 0ul);
    EXPECT_EQ(server(L"b-leaky.dll"), first);
    EXPECT_NE(server(L"c-next.dll"), first);
    EXPECT_NE(server(L"c-next.dll"), 0ul);
}

TEST(Scanner, CacheSkipsUnchangedDllsAndResumesAKilledRun) {
    CPluginFolder plugins;
    std::wstring a = plugins.Add(L"a.dll", "name=A\n");
    plugins.Add(L"b.dll", "name=B\nentry=fault\n");
    CScratchFolder work;
    std::wstring cache = work.Path() + L"\\cache.json";

    ScannerRun first = RunScanner({L"--cache", cache, plugins.Path()}, work);
    EXPECT_EQ(Status(first, "a.dll"), "ok");
    EXPECT_EQ(Status(first, "b.dll"), "crashed");
    EXPECT_EQ(plugins.EntryCalls(L"a.dll"), 1);

    // Nothing changed: nothing is scanned, and the crash is not retried. A
    // DLL whose size and time match its entry is not even opened (one that no
    // one else may open meanwhile still comes from the cache), and the cache
    // file, with nothing new to say, is not written again.
    std::string cacheBefore;
    ASSERT_TRUE(ReadWholeFile(cache, &cacheBefore));
    WIN32_FILE_ATTRIBUTE_DATA before = {};
    ASSERT_TRUE(GetFileAttributesExW(cache.c_str(), GetFileExInfoStandard, &before));
    ScannerRun second;
    {
        CUniqueFile locked(CreateFileW(a.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(locked.IsValid());
        second = RunScanner({L"--cache", cache, plugins.Path()}, work);
    }
    std::string cacheAfter;
    EXPECT_TRUE(ReadWholeFile(cache, &cacheAfter));
    EXPECT_EQ(cacheAfter, cacheBefore);
    WIN32_FILE_ATTRIBUTE_DATA after = {};
    EXPECT_TRUE(GetFileAttributesExW(cache.c_str(), GetFileExInfoStandard, &after));
    EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0)
        << "the cache file was written again";
    EXPECT_EQ(CachedStatus(second, "a.dll"), "ok");
    EXPECT_EQ(CachedStatus(second, "b.dll"), "crashed");
    // A record from the cache prints as the fresh one did, crash site and all.
    for (const char* name : {"a.dll", "b.dll"}) {
        Json cached = Record(second, name);
        cached.erase("cached");
        EXPECT_EQ(cached, Record(first, name)) << name;
    }
    EXPECT_TRUE(Record(second, "b.dll").contains("crash"));
    EXPECT_EQ(plugins.EntryCalls(L"a.dll"), 1);
    EXPECT_EQ(plugins.EntryCalls(L"b.dll"), 1);
    EXPECT_EQ(second.exitCode, 1u);  // a cached crash is still a failure

    // A touched file is scanned again; --retry-failed retries the crash.
    {
        CUniqueFile file(
            CreateFileW(a.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        FILETIME later;
        GetSystemTimeAsFileTime(&later);
        SetFileTime(file.Get(), nullptr, nullptr, &later);
    }
    ScannerRun third = RunScanner({L"--cache", cache, L"--retry-failed", plugins.Path()}, work);
    EXPECT_EQ(Status(third, "a.dll"), "ok");
    EXPECT_EQ(Status(third, "b.dll"), "crashed");
    EXPECT_EQ(plugins.EntryCalls(L"a.dll"), 2);
    EXPECT_EQ(plugins.EntryCalls(L"b.dll"), 2);
}

// A cache entry of the wrong shape costs only its own DLL a new scan: one
// warning, the table and the JSON as ever, and the other entries still used.
TEST(Scanner, CacheEntriesOfTheWrongShapeAreScannedAgain) {
    CPluginFolder plugins;
    for (const wchar_t* name : {L"a.dll", L"b.dll", L"c.dll"}) {
        plugins.Add(name, "name=" + Utf8(name).substr(0, 1) + "\n");
    }
    CScratchFolder work;
    std::wstring cachePath = work.Path() + L"\\cache.json";
    ScannerRun first = RunScanner({L"--cache", cachePath, plugins.Path()}, work);
    EXPECT_EQ(first.exitCode, 0u) << first.errors;

    std::string text;
    ASSERT_TRUE(ReadWholeFile(cachePath, &text));
    // One line per DLL, after the version's.
    std::string changed;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        Json line = Json::parse(text.substr(at, end - at));
        const std::string path = line.value("path", "");
        if (path.find("a.dll") != std::string::npos) {
            line["size"] = "big";
        } else if (path.find("b.dll") != std::string::npos) {
            line["record"]["status"] = 5;
        }
        changed += line.dump() + "\n";
    }
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(cachePath, changed, &error)) << error;

    ScannerRun second = RunScanner({L"--cache", cachePath, plugins.Path()}, work);
    EXPECT_EQ(second.exitCode, 0u) << second.errors;
    EXPECT_EQ(Count(second.errors, "vessimar-scan: 2 cache entries were unreadable"), 1u)
        << second.errors;
    EXPECT_EQ(Status(second, "a.dll"), "ok");
    EXPECT_EQ(Status(second, "b.dll"), "ok");
    EXPECT_EQ(CachedStatus(second, "c.dll"), "ok");
    EXPECT_EQ(plugins.EntryCalls(L"a.dll"), 2);
    EXPECT_EQ(plugins.EntryCalls(L"b.dll"), 2);
    EXPECT_EQ(plugins.EntryCalls(L"c.dll"), 1);
    EXPECT_NE(second.output.find("3 DLLs:"), std::string::npos) << second.output;

    // Their new results went into the cache.
    ScannerRun third = RunScanner({L"--cache", cachePath, plugins.Path()}, work);
    EXPECT_EQ(third.errors.find("unreadable"), std::string::npos) << third.errors;
    EXPECT_EQ(CachedStatus(third, "a.dll"), "ok");
    EXPECT_EQ(CachedStatus(third, "b.dll"), "ok");
}

// Outputs that cannot be written are found before anything is scanned.
TEST(Scanner, UnwritableOutputsEndTheRunBeforeAnyScan) {
    CPluginFolder plugins;
    plugins.Add(L"a.dll", "name=A\n");
    CScratchFolder work;
    std::wstring readOnly = work.Path() + L"\\read-only.json";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(readOnly, "{}", &error)) << error;
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    struct Case {
        const wchar_t* option;
        std::wstring path;
        const char* reason;
    } cases[] = {
        {L"--json", work.Path() + L"\\missing\\results.json", "cannot create"},
        {L"--cache", work.Path() + L"\\missing\\cache.json", "cannot create"},
        {L"--html", work.Path() + L"\\missing\\report.html", "cannot create"},
        {L"--json", work.Path(), "is a folder"},
        {L"--cache", readOnly, "is read-only"},
    };
    for (const Case& c : cases) {
        ScannerRun run = RunScanner({c.option, c.path, plugins.Path()}, work);
        std::string what = Utf8(c.option) + " " + Utf8(c.path);
        EXPECT_EQ(run.exitCode, 2u) << what;
        EXPECT_NE(run.errors.find("vessimar-scan: " + what + " cannot be written"),
                  std::string::npos)
            << run.errors;
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << run.errors;
        EXPECT_EQ(run.output, "") << what;  // no table: nothing was scanned
        EXPECT_EQ(plugins.EntryCalls(L"a.dll"), 0) << what;
        EXPECT_TRUE(run.json.is_null()) << what;
    }
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(work.Files().size(), 3u);  // read-only.json and the scanner's two outputs
}

// When an output fails after the check, the run still ends with its table
// and its other output, says once what was not written where, and exits 2.
TEST(Scanner, OutputsThatFailLaterKeepTheResults) {
    CPluginFolder plugins;
    plugins.Add(L"a.dll", "hang=dialog\ndialogTitle=Outputs Fail Later\n");
    plugins.Add(L"b.dll", "name=Bravo\n");
    plugins.Add(L"c.dll", "name=Charlie\n");
    enum class Output { kJson, kCache, kHtml };
    struct Case {
        Output blocked;
        bool quiet;  // the table then comes out only because a file failed
    } cases[] = {{Output::kCache, false}, {Output::kJson, true}, {Output::kHtml, true}};
    for (const Case& c : cases) {
        CScratchFolder work;
        std::wstring json = JsonPath(work);
        std::wstring cache = work.Path() + L"\\cache.json";
        std::wstring html = work.Path() + L"\\report.html";
        const std::wstring& failing = c.blocked == Output::kJson    ? json
                                      : c.blocked == Output::kCache ? cache
                                                                    : html;
        std::wstring blocked = failing + L".tmp";
        std::vector<std::wstring> args = {L"--json", json, L"--cache",   cache,
                                          L"--html", html, L"--dumps",   work.Path(),
                                          L"--jobs", L"1", L"--timeout", L"2"};
        if (c.quiet) {
            args.push_back(L"--quiet");
        }
        args.push_back(plugins.Path());
        CScannerProcess scanner(args, work);
        // Once a.dll is being scanned the check is past: a folder in the
        // place of the temporary file makes every write of that output fail.
        for (int i = 0; i < 200 && !FindWindowW(nullptr, L"Outputs Fail Later"); ++i) {
            Sleep(50);
        }
        EXPECT_TRUE(CreateDirectoryW(blocked.c_str(), nullptr));
        ScannerRun run = scanner.Finish(120000);
        RemoveDirectoryW(blocked.c_str());

        const std::string message =
            c.blocked == Output::kJson
                ? "vessimar-scan: the results were not written to " + Utf8(json) + ": "
            : c.blocked == Output::kCache
                ? "vessimar-scan: the cache was not saved: "
                : "vessimar-scan: the web page was not written to " + Utf8(html) + ": ";
        EXPECT_EQ(run.exitCode, 2u) << run.errors;
        EXPECT_EQ(Count(run.errors, message + "cannot create " + Utf8(blocked) + ", err="), 1u)
            << run.errors;
        EXPECT_EQ(Count(run.errors, Utf8(blocked)), 1u) << run.errors;  // one message only
        for (const char* row : {"a.dll", "b.dll", "c.dll"}) {
            EXPECT_NE(run.output.find(row), std::string::npos) << c.quiet << run.output;
        }
        EXPECT_NE(run.output.find("3 DLLs:"), std::string::npos) << run.output;
        // The other outputs are whole.
        for (const std::wstring& output : {json, cache, html}) {
            std::string text;
            EXPECT_EQ(ReadWholeFile(output, &text), output != failing) << Utf8(output);
            if (output != failing) {
                EXPECT_NE(text.find("Charlie"), std::string::npos) << text;
            }
        }
    }
}

TEST(Scanner, KilledRunLosesNothingDoneSoFar) {
    CPluginFolder plugins;
    plugins.Add(L"a.dll", "name=A\n");
    plugins.Add(L"z.dll", "hang=dialog\ndialogTitle=Killed Run Dialog\n");
    CScratchFolder work;
    std::wstring cache = work.Path() + L"\\cache.json";

    ServerLaunch launch;
    launch.program = BuiltFile(L"vessimar-scan.exe");
    launch.passInput = false;
    // The dialog stands until the kill: nothing but the kill ends this run.
    launch.rawArguments = {L"--jobs",  L"1",  L"--timeout", L"600",      L"--dialog-wait", L"0",
                           L"--cache", cache, L"--dumps",   work.Path(), plugins.Path()};
    {
        CServerProcess scanner;
        std::string error;
        ASSERT_TRUE(scanner.Start(launch, &error));
        // Wait until a.dll is in the cache's journal and z.dll shows its
        // dialog, then kill.
        std::string text;
        for (int i = 0; i < 200 && (!ReadWholeFile(cache + L".journal", &text) ||
                                    text.find("a.dll") == std::string::npos ||
                                    !FindWindowW(nullptr, L"Killed Run Dialog"));
             ++i) {
            Sleep(100);
        }
        ASSERT_NE(FindWindowW(nullptr, L"Killed Run Dialog"), nullptr);
        scanner.Terminate();
    }
    // The scanner's servers end with it.
    for (int i = 0; i < 100 && FindWindowW(nullptr, L"Killed Run Dialog"); ++i) {
        Sleep(100);
    }
    EXPECT_EQ(FindWindowW(nullptr, L"Killed Run Dialog"), nullptr);

    plugins.Add(L"z.dll", "name=Z\n");  // fixed meanwhile
    ScannerRun resumed = RunScanner({L"--cache", cache, plugins.Path()}, work);
    EXPECT_EQ(CachedStatus(resumed, "a.dll"), "ok");
    EXPECT_EQ(Status(resumed, "z.dll"), "ok");
    EXPECT_EQ(plugins.EntryCalls(L"a.dll"), 1);
    // A finished run leaves the whole cache in one file, and no journal.
    std::string text;
    EXPECT_TRUE(ReadWholeFile(cache, &text));
    EXPECT_NE(text.find("z.dll"), std::string::npos);
    EXPECT_EQ(GetFileAttributesW((cache + L".journal").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Scanner, SameJsonWhateverTheNumberOfServers) {
    CPluginFolder plugins;
    for (int i = 0; i < 6; ++i) {
        plugins.Add(L"p" + std::to_wstring(i) + L".dll", "name=Plug " + std::to_string(i) +
                                                             "\ncategory=" + std::to_string(i % 3) +
                                                             "\nvendor=Caf\\xC3\\xA9\n");
    }
    plugins.Add(L"shell.dll", "category=10\nuseCurrentId=1\nshells=11:One|22:Two|33:Three\n");
    // Measured, not found: the time, and a peak kept only by a server's
    // first plug-in, which depends on how many servers there were.
    auto stable = [](Json json) {
        for (Json& r : json["plugins"]) {
            r.erase("scanSeconds");
            r.erase("peakMemoryMb");
            if (r.contains("members")) {
                for (Json& m : r["members"]) {
                    m.erase("scanSeconds");
                    m.erase("peakMemoryMb");
                }
            }
        }
        json.erase("dumpFolder");
        return json.dump(1);
    };
    CScratchFolder work1, work2;
    ScannerRun one = RunScanner({L"--jobs", L"1", plugins.Path()}, work1);
    ScannerRun two = RunScanner({L"--jobs", L"2", plugins.Path()}, work2);
    EXPECT_EQ(one.exitCode, 0u) << one.output;
    EXPECT_EQ(stable(one.json), stable(two.json));
    EXPECT_EQ(Record(one, "p1.dll")["vendor"], "Caf\xC3\xA9");
    EXPECT_EQ(Record(one, "shell.dll")["members"][2]["name"], "Three");
}

TEST(Scanner, Windows1252TextsKeepTheirCharacters) {
    std::string vendor;  // every byte from 0x80 to 0x9F, as the fixture's escapes
    for (int byte = 0x80; byte <= 0x9F; ++byte) {
        char escape[8];
        snprintf(escape, sizeof(escape), "\\x%02X", byte);
        vendor += escape;
    }
    CPluginFolder plugins;
    plugins.Add(L"cp1252.dll", "name=Caf\\xE9 \\x93Quoted\\x94\nvendor=" + vendor + "\n");
    CScratchFolder work;
    ScannerRun run = RunScanner({plugins.Path()}, work);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const Json& record = Record(run, "cp1252.dll");
    EXPECT_EQ(record["vendor"], "€\uFFFD‚ƒ„…†‡ˆ‰Š‹Œ\uFFFDŽ\uFFFD\uFFFD‘’“”•–—˜™š›œ\uFFFDžŸ");
    EXPECT_EQ(record["name"], "Café “Quoted”");
    EXPECT_NE(run.output.find("Café “Quoted”"), std::string::npos) << run.output;
}

TEST(Scanner, HelpUsageErrorsAndTheTable) {
    CScratchFolder work;
    ScannerRun help = RunScanner({L"--help"}, work);
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_EQ(help.output.substr(0, 40), "Usage: vessimar-scan [options] [PATH...]");
    ScannerRun bad = RunScanner({L"--jobs", L"0"}, work);
    EXPECT_EQ(bad.exitCode, 2u);

    CPluginFolder plugins;
    plugins.Add(L"table.dll", "name=Tabled\nvendor=Vendor\ncategory=1\n");
    ScannerRun table = RunScanner({plugins.Path()}, work);
    EXPECT_EQ(table.exitCode, 0u);
    EXPECT_NE(table.output.find("STATUS       ARCH CATEGORY   NAME"), std::string::npos)
        << table.output;
    EXPECT_NE(table.output.find("ok           x64  Effect     Tabled"), std::string::npos)
        << table.output;
    EXPECT_NE(table.output.find("1 DLL: 1 ok, 0 error"), std::string::npos) << table.output;
}

// The version comes from the version resource, which says what
// resources/version.h says: a copy of the scanner whose resource says
// otherwise prints that, with --version, in the JSON file and on the page.
TEST(Scanner, VersionAndTheWebPage) {
    CScratchFolder work;
    ScannerRun version = RunScanner({L"--version"}, work);
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.output, "vessimar-scan " VSM_VERSION_TEXT "\n");
    EXPECT_EQ(version.errors, "");

    // The copy's fixed file information, found by its signature, gets other
    // file version numbers; nothing else in it changes.
    std::string program;
    ASSERT_TRUE(ReadWholeFile(BuiltFile(L"vessimar-scan.exe"), &program));
    const std::string signature("\xBD\x04\xEF\xFE", 4);  // 0xFEEF04BD
    const size_t fixed = program.find(signature);
    ASSERT_NE(fixed, std::string::npos);
    ASSERT_EQ(program.find(signature, fixed + 1), std::string::npos);
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            program[at + i] = static_cast<char>(value >> (8 * i));
        }
    };
    auto get32 = [&](size_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = value << 8 | static_cast<unsigned char>(program[at + i]);
        }
        return value;
    };
    // dwSignature, dwStrucVersion, dwFileVersionMS, dwFileVersionLS
    ASSERT_EQ(get32(fixed + 8), uint32_t(VSM_VERSION_MAJOR << 16 | VSM_VERSION_MINOR));
    ASSERT_EQ(get32(fixed + 12), uint32_t(VSM_VERSION_PATCH << 16 | VSM_VERSION_BUILD));
    put32(fixed + 8, 7u << 16 | 6u);
    put32(fixed + 12, 5u << 16 | 4321u);
    const std::wstring copy = work.Path() + L"\\vessimar-scan.exe";
    ASSERT_TRUE(WriteTestFile(copy, program));
    const std::string changed = "vessimar-scan 7.6.5.4321";
    ScannerRun copied = RunScanner({L"--version"}, work, 120000, {}, copy);
    EXPECT_EQ(copied.exitCode, 0u);
    EXPECT_EQ(copied.output, changed + "\n");

    CPluginFolder plugins;
    plugins.Add(L"page.dll", "name=On <the> Page\nvendor=Vendor & Co\n");
    plugins.Add(L"crash.dll", "entry=fault\n");
    std::wstring html = work.Path() + L"\\report.html";
    ScannerRun run = RunScanner({L"--server-x64", ServerProgram(), L"--html", html, plugins.Path()},
                                work, 120000, {}, copy);
    EXPECT_EQ(run.exitCode, 1u) << run.errors;
    EXPECT_EQ(run.json["scanner"], changed);
    std::string page;
    ASSERT_TRUE(ReadWholeFile(html, &page));
    EXPECT_EQ(page.compare(0, 15, "<!DOCTYPE html>"), 0);
    EXPECT_NE(page.find(">On &lt;the&gt; Page</td><td>Vendor &amp; Co</td>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"badge s-crashed\">crashed</span>"), std::string::npos);
    EXPECT_NE(page.find("Scanner:</span> " + changed), std::string::npos);
    EXPECT_FALSE(GetFileAttributesW((html + L".tmp").c_str()) != INVALID_FILE_ATTRIBUTES);
}

// A plug-in name with a line break, and a vendor with a tab and an escape
// sequence, through the real server and scanner: one row, both halves on it;
// the JSON file keeps the texts as the plug-in gave them.
TEST(Scanner, PluginNameWithLineBreaksIsOneRow) {
    CPluginFolder plugins;
    CScratchFolder work;
    plugins.Add(L"Lines.dll", "name=Line one\\nLine two\nvendor=Tab\\x09and\\x1b[2Jescape\n");
    ScannerRun run = RunScanner({plugins.Path()}, work);
    EXPECT_EQ(run.exitCode, 0u) << run.output << run.errors;
    std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 3u) << run.output;  // heading, the row, the summary
    EXPECT_EQ(lines[1].substr(0, 13), "ok           ") << lines[1];
    EXPECT_NE(lines[1].find("Line one Line two"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("Tab and\xEF\xBF\xBD[2Jescape"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 10), " Lines.dll") << lines[1];
    EXPECT_EQ(run.output.find('\x1B'), std::string::npos);
    ASSERT_TRUE(run.json.is_object()) << run.errors;
    const Json& record = run.json["plugins"].at(0);
    EXPECT_EQ(record.value("name", ""), "Line one\nLine two");
    EXPECT_EQ(record.value("vendor", ""), "Tab\tand\x1B[2Jescape");
}

// A --dumps folder that cannot be made is said to be so at the start and is
// named nowhere after; the scan goes on and a crash is still reported. One
// whose parents are missing is made with them.
TEST(Scanner, DumpFolderThatCannotBeMadeIsNotNamed) {
    CPluginFolder plugins;
    CScratchFolder work;
    plugins.Add(L"Crash.dll", "entry=fault\n");
    plugins.Add(L"Fine.dll", "name=Fine\n");
    const std::wstring blocker = work.Path() + L"\\blocker.txt";
    ASSERT_TRUE(WriteTestFile(blocker, "a file, not a folder"));
    const std::wstring below = blocker + L"\\dumps";

    ScannerRun run = RunScanner({L"--jobs", L"1", L"--dumps", below, plugins.Path()}, work);
    EXPECT_EQ(run.exitCode, 1u) << run.output << run.errors;
    const std::string said = "vessimar-scan: Cannot make the crash dump folder " + Utf8(below) +
                             ": " + Utf8(blocker) +
                             " is a file, not a folder; crashes will be reported without dumps\n";
    EXPECT_EQ(run.errors.substr(0, said.size()), said) << run.errors;
    EXPECT_EQ(Count(run.errors, "Cannot make"), 1u) << run.errors;
    EXPECT_EQ(run.output.find("Crash dumps:"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(Utf8(below)), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("2 DLLs: 1 ok, 0 error, 1 crashed"), std::string::npos) << run.output;
    ASSERT_TRUE(run.json.is_object()) << run.errors;
    EXPECT_EQ(run.json.value("dumpFolder", "<none>"), "");
    for (const Json& r : run.json["plugins"]) {
        std::string path = r.value("path", "");
        if (path.find("Crash.dll") != std::string::npos) {
            EXPECT_EQ(r.value("status", ""), "crashed") << r.dump();
            EXPECT_EQ(r.value("dumpPath", ""), "") << r.dump();
            EXPECT_NE(r.value("error", "").find("crashed the scan server"), std::string::npos)
                << r.dump();
        } else {
            EXPECT_EQ(r.value("status", ""), "ok") << r.dump();
        }
    }
    EXPECT_EQ(GetFileAttributesW(below.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(blocker.c_str());

    // Missing parents are made, and the folder is named with its dump in it.
    const std::wstring deep = work.Path() + L"\\a\\b/c";
    ScannerRun made = RunScanner({L"--dumps", deep, plugins.Path() + L"\\Crash.dll"}, work);
    EXPECT_EQ(made.exitCode, 1u) << made.output << made.errors;
    EXPECT_EQ(made.errors.find("Cannot make"), std::string::npos) << made.errors;
    EXPECT_NE(made.output.find("Crash dumps: " + Utf8(deep) + "\n"), std::string::npos)
        << made.output;
    ASSERT_TRUE(made.json.is_object()) << made.errors;
    EXPECT_EQ(made.json.value("dumpFolder", ""), Utf8(deep));
    const Json& crashed = made.json["plugins"].at(0);
    EXPECT_EQ(crashed.value("status", ""), "crashed");
    const std::string dump = crashed.value("dumpPath", "");
    EXPECT_EQ(dump.substr(0, Utf8(deep).size()), Utf8(deep)) << crashed.dump();
    EXPECT_NE(GetFileAttributesW(Utf8ToWide(dump).c_str()), INVALID_FILE_ATTRIBUTES) << dump;
}

}  // namespace
