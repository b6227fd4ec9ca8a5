// The program scanning our fixture plug-ins under Wine, end to end.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/platform.h"
#include "client/dump_reader.h"
#include "client/process_memory.h"
#include "crash/crash_filter.h"
#include "foundation/host_text.h"
#include "protocol/wire.h"
#include "scan_support.h"

namespace {

std::vector<std::string> InfoLines(const std::string& output) {
    std::vector<std::string> lines;
    for (const std::string& line : LinesStartingWith(output, "info:")) {
        // Host callback traffic is checked on its own.
        if (line.compare(0, 27, "info:Audio master callback:") != 0 &&
            line.compare(0, 24, "info:Query host can do: ") != 0) {
            lines.push_back(line.substr(5));
        }
    }
    return lines;
}

TEST(Scan, EffectReportAndLogMatchItsSettings) {
    CPluginCopy plugin(L"fixture_plugin.dll",
                       "name=Fixture \"Amp\"\nvendor=Pellomar/Test\nproduct=Caf\\xE9\n"
                       "uniqueId=0x41424344\ninputs=2\noutputs=4\nflags=0x1000\ncategory=1\n"
                       "vendorVersion=1234\ncanDo.receiveVstMidiEvent=1\n"
                       "canDo.sendVstMidiEvent=-1\ncanDo.sendVstEvents=0\n");
    CScanServer server;
    std::string output = server.Scan(plugin.Request());

    std::string reportText = output.substr(output.find(">:{\n"));
    EXPECT_EQ(reportText,
              ">:{\n"
              ">:  \"id\":        \"41424344\",\n"
              ">:  \"name\":      \"Fixture \\\"Amp\\\"\",\n"
              ">:  \"vendor\":    \"Pellomar\\/Test\",\n"
              ">:  \"product\":   \"Caf\\u00e9\",\n"
              ">:  \"version\":   \"1.2.3.4\",\n"
              ">:  \"error\":     \"\",\n"
              ">:  \"numInputs\": 2,\n"
              ">:  \"numOutputs\":4,\n"
              ">:  \"wantsMidi\":  true,\n"
              ">:  \"sendsMidi\": true,\n"
              ">:  \"platform\":  \"" +
                  Utf8(VSM_PLATFORM_WORD) +
                  "\",\n"
                  ">:  \"audio64\":   true,\n"
                  ">:  \"category\":  1,\n"
                  ">:  \"synthEdit\": false,\n"
                  ">:}\n");
    EXPECT_TRUE(LinesStartingWith(output, "error:").empty());

    std::vector<std::string> info = InfoLines(output);
    ASSERT_EQ(info.size(), 9u) << output;
    EXPECT_EQ(info[0], "Scanning plugin: '" + plugin.Request() + "'");
    EXPECT_EQ(info[1], "Loading library...");
    // The module handle as upper-case hexadecimal digits, two per pointer byte.
    EXPECT_EQ(info[2].substr(0, 34), "Looking for entry point in module ");
    EXPECT_EQ(info[2].find_first_not_of("0123456789ABCDEF", 34), std::string::npos);
    EXPECT_EQ(info[2].size(), 34u + 2 * sizeof(void*));
    EXPECT_EQ(info[3], "Found VSTPluginMain()");
    EXPECT_EQ(info[4], "Calling entry point...");
    // Sending MIDI counts as yes on an answer of 0 alone, and the line says so.
    EXPECT_EQ(info[5], std::string(wire::kMidiUndecided) + "send");
    EXPECT_EQ(info[6], "Dispatching effClose...");
    EXPECT_EQ(info[7], "Freeing library...");
    EXPECT_EQ(info[8], "Finished");

    // The requests went out in order, with a pointer only where one belongs.
    std::vector<std::string> dispatched;
    for (const std::string& line : plugin.Log()) {
        if (line.compare(0, 9, "dispatch ") == 0 || line.compare(0, 6, "canDo ") == 0) {
            dispatched.push_back(line);
        }
    }
    EXPECT_EQ(dispatched,
              (std::vector<std::string>{
                  "dispatch 45", "dispatch 47", "dispatch 48", "dispatch 35 null", "dispatch 51",
                  "canDo receiveVstMidiEvent", "dispatch 51", "canDo sendVstMidiEvent",
                  "dispatch 51", "canDo sendVstEvents", "dispatch 49 null", "dispatch 1 null"}));
}

// One failed request: its error line and the report's error value.
struct Failure {
    std::string errorLine;
    ParsedReport report;
};

Failure ScanFailing(CScanServer& server, const std::string& request) {
    std::string output = server.Scan(request);
    std::vector<std::string> errors = LinesStartingWith(output, "error:");
    EXPECT_EQ(errors.size(), 1u) << output;
    return {errors.empty() ? "" : errors[0], ParseReport(output)};
}

TEST(Scan, EveryFailureHasItsErrorLineAndAFullReport) {
    CPluginCopy jbridge(L"fixture_jbridge.dll", "");
    CPluginCopy noEntry(L"fixture_no_entry.dll", "");
    CPluginCopy nullEffect(L"fixture_plugin.dll", "entry=null\n");
    CPluginCopy badMagic(L"fixture_plugin.dll", "entry=badmagic\n");
    CPluginCopy wrongBitness(L"fixture_plugin_x86.dll", "");
    CScratchFolder files;
    std::wstring textFile = files.Path() + L"\\notes.dll";
    ASSERT_TRUE(WriteTestFile(textFile, "not a library\r\n"));

    struct Case {
        std::string request;
        std::string error;
    } cases[] = {
        {jbridge.Request(), "Module is a jBridge bootstrap, ignoring"},
        {noEntry.Request(), "Entry point not found, not a VST plugin"},
        {nullEffect.Request(), "Entry point returned NULL"},
        {badMagic.Request(), "Bad magic"},
        {Utf8(files.Path() + L"\\missing.dll"), "Failed to load library, err=126"},
        {Utf8(files.Path()), "Failed to load library, err="},
        {Utf8(textFile), "Failed to load library, err="},
        {wrongBitness.Request(), "Failed to load library, err=193"},
    };
    CScanServer server;
    for (const Case& c : cases) {
        Failure failure = ScanFailing(server, c.request);
        EXPECT_EQ(failure.errorLine.substr(0, 6 + c.error.size()), "error:" + c.error) << c.request;
        EXPECT_EQ(failure.report.fields["error"].substr(0, c.error.size()), c.error);
        EXPECT_TRUE(failure.report.complete);
        EXPECT_EQ(failure.report.fields["category"], "-1");
        EXPECT_EQ(failure.report.fields["id"], "00000000");
    }
    // A load failure names its system error code.
    Failure folder = ScanFailing(server, Utf8(files.Path()));
    EXPECT_NE(folder.errorLine, "error:Failed to load library, err=0");
    // The jBridge module was turned away before its entry point ran.
    EXPECT_FALSE(Contains(jbridge.Log(), "entry"));
    EXPECT_TRUE(Contains(nullEffect.Log(), "entry"));
    // A failed probe does not close the effect it never got.
    EXPECT_FALSE(Contains(badMagic.Log(), "dispatch 1"));
    DWORD code = 0;
    server.Shutdown(&code);
    EXPECT_EQ(code, 0u);
}

TEST(Scan, CategoryAndMidiRules) {
    struct Case {
        const char* what;
        std::string settings;
        const char* category;
        const char* wantsMidi;
        const char* sendsMidi;
        int canDoRequests;
        // The abilities said to rest on an answer of 0 alone; "" for no line.
        const char* undecided = "";
    } cases[] = {
        {"synth flag beats a shell answer", "flags=0x100\ncategory=10\nshells=11:A\n", "2", "false",
         "false", 4},
        {"category 0 with inputs is an effect", "category=0\ninputs=2\n", "1", "false", "false", 4},
        {"category 0 without inputs is a synth", "category=0\ninputs=0\n", "2", "false", "false",
         4},
        {"other answers stand", "category=5\n", "5", "false", "false", 4},
        {"undecided counts as yes", "canDo.receiveVstMidiEvent=0\ncanDo.sendVstMidiEvent=0\n", "0",
         "true", "true", 2, "receive, send"},
        {"second texts asked after a no",
         "category=1\ncanDo.receiveVstEvents=1\ncanDo.sendVstEvents=1\n", "1", "true", "true", 4},
        {"undecided second text", "category=1\ncanDo.receiveVstEvents=0\n", "1", "true", "false", 4,
         "receive"},
        {"undecided send only", "category=1\ncanDo.sendVstMidiEvent=0\n", "1", "false", "true", 3,
         "send"},
        {"want-MIDI from the entry point", "category=1\nwantMidi=1\n", "1", "true", "false", 4},
        {"want-MIDI decides an undecided answer",
         "category=1\nwantMidi=1\ncanDo.receiveVstMidiEvent=0\n", "1", "true", "false", 3},
    };
    CScanServer server;
    for (const Case& c : cases) {
        CPluginCopy plugin(L"fixture_plugin.dll", c.settings);
        std::string output = server.Scan(plugin.Request());
        ParsedReport report = ParseReport(output);
        if (std::string(c.category) != "0") {
            EXPECT_EQ(report.fields["category"], c.category) << c.what;
        }
        EXPECT_EQ(report.fields["wantsMidi"], c.wantsMidi) << c.what;
        EXPECT_EQ(report.fields["sendsMidi"], c.sendsMidi) << c.what;
        std::vector<std::string> undecided =
            LinesStartingWith(output, std::string("info:") + wire::kMidiUndecided);
        EXPECT_EQ(undecided, *c.undecided
                                 ? std::vector<std::string>{std::string("info:") +
                                                            wire::kMidiUndecided + c.undecided}
                                 : std::vector<std::string>())
            << c.what;
        EXPECT_TRUE(report.shells.empty()) << c.what;
        int canDo = 0;
        for (const std::string& line : plugin.Log()) {
            canDo += line.compare(0, 6, "canDo ") == 0;
        }
        EXPECT_EQ(canDo, c.canDoRequests) << c.what;
    }
}

TEST(Scan, ShellListingCacheAndSubPluginRequests) {
    CPluginCopy shell(
        L"fixture_plugin.dll",
        "name=Shell\ncategory=10\nuseCurrentId=1\n"
        "shells=11:First|22:Second|80000001:Top bit|44:Line\\nFeed|11:Again|55:After\n",
        L"Shell.dll");
    CPluginCopy other(L"fixture_plugin.dll", "category=1\n", L"Other.dll");
    CScanServer server;

    std::string listing = server.Scan(shell.Request());
    ParsedReport report = ParseReport(listing);
    EXPECT_EQ(report.fields["category"], "10");
    EXPECT_EQ(report.shells,
              (std::vector<std::pair<std::string, std::string>>{{"00000011", "First"},
                                                                {"00000022", "Second"},
                                                                {"80000001", "Top bit"},
                                                                {"00000044", "Line\\nFeed"},
                                                                {"00000055", "After"}}));
    std::vector<std::string> info = InfoLines(listing);
    EXPECT_TRUE(Contains(info, "Found shell: 00000011 - First"));
    // A member that comes again is ignored, and the list goes on after it.
    EXPECT_TRUE(Contains(info, "Found shell: 00000011 - Again"));
    EXPECT_EQ(std::count(info.begin(), info.end(), "   - duplicate, ignoring"), 1);
    EXPECT_TRUE(Contains(info, "Found shell: 00000055 - After"));
    EXPECT_TRUE(Contains(info, "Found shell: 80000001 - Top bit"));
    EXPECT_TRUE(Contains(info, "Found shell: 00000044 - Line\\nFeed"));  // one line, escaped
    EXPECT_EQ(LinesStartingWith(listing, "ready:").size(), 0u);
    EXPECT_TRUE(Contains(info, "Keeping shell library loaded for now..."));
    EXPECT_TRUE(Contains(shell.Log(), "current id 0"));

    // The same path again, with a sub-plug-in: the library is reused and the
    // entry point learns the identifier through audioMasterCurrentId.
    std::string sub = server.Scan(shell.Request() + ">22");
    info = InfoLines(sub);
    EXPECT_EQ(info[1], "Re-using previous library instance...");
    EXPECT_FALSE(Contains(info, "Loading library..."));
    EXPECT_EQ(ParseReport(sub).fields["id"], "00000022");
    EXPECT_TRUE(Contains(shell.Log(), "current id 34"));
    EXPECT_TRUE(Contains(info, "Keeping shell library loaded for now..."));
    EXPECT_TRUE(Contains(LinesStartingWith(sub, "info:Audio master callback: "),
                         "info:Audio master callback: 2 - audioMasterCurrentId"));

    // Another path frees the cached library first.
    std::string next = server.Scan(other.Request());
    info = InfoLines(next);
    EXPECT_EQ(
        std::vector<std::string>(info.begin() + 1, info.begin() + 4),
        (std::vector<std::string>{"Freeing cached library...", "Freed", "Loading library..."}));
    EXPECT_EQ(info.back(), "Finished");

    // A failed load after a cached shell: freed first, no "Finished", nothing cached.
    server.Scan(shell.Request());
    std::string failed = server.Scan(shell.Request() + ".missing");
    info = InfoLines(failed);
    EXPECT_EQ(
        std::vector<std::string>(info.begin() + 1, info.end()),
        (std::vector<std::string>{"Freeing cached library...", "Freed", "Loading library..."}));

    // At shutdown a cached library is freed with its two lines.
    server.Scan(shell.Request());
    DWORD code = 0xDEAD;
    EXPECT_EQ(server.Shutdown(&code), "info:Freeing cached library...\ninfo:Freed\n");
    EXPECT_EQ(code, 0u);
}

TEST(Scan, ShellThatNeverEndsItsListIsCutOff) {
    // New members for ever: cut after the most answers any real shell gives.
    CPluginCopy endless(L"fixture_plugin.dll", "category=10\nshellEndless=2\n");
    CScanServer server;
    // Some 16000 lines and as many members in the report: slow under Wine.
    std::string output = server.Scan(endless.Request(), 120000);
    ParsedReport report = ParseReport(output);
    EXPECT_EQ(report.shells.size(), 16384u);
    EXPECT_TRUE(Contains(InfoLines(output),
                         "Shell listing stopped after 16384 answers: the plug-in never ended it"));
    EXPECT_TRUE(report.complete);
    // The same member for ever: stopped once it has named nothing new for 64
    // answers in a row.
    CPluginCopy same(L"fixture_plugin.dll", "category=10\nshellEndless=1\n");
    output = server.Scan(same.Request());
    report = ParseReport(output);
    EXPECT_EQ(report.shells,
              (std::vector<std::pair<std::string, std::string>>{{"00000033", "Again"}}));
    EXPECT_TRUE(Contains(InfoLines(output),
                         "Shell listing stopped after 65 answers: member 00000033 came again"));
    EXPECT_TRUE(report.complete);
}

TEST(Scan, VersionTextAndItsFileVersionFallback) {
    struct Case {
        const wchar_t* fixture;
        const char* settings;
        const char* version;
    } cases[] = {
        {L"fixture_version_file.dll", "", "1.2.3.4"},
        {L"fixture_version_product.dll", "", "2.0.0.0"},
        {L"fixture_version_product.dll", "vendorVersion=0x10203\n", "1.2.3.0"},
        {L"fixture_plugin.dll", "", ""},
    };
    CScanServer server;
    for (const Case& c : cases) {
        CPluginCopy plugin(c.fixture, c.settings);
        EXPECT_EQ(ParseReport(server.Scan(plugin.Request())).fields["version"], c.version)
            << Utf8(c.fixture) << " " << c.settings;
    }
    // A failed probe still reports the file's version.
    CPluginCopy failing(L"fixture_version_file.dll", "entry=null\n");
    EXPECT_EQ(ParseReport(server.Scan(failing.Request())).fields["version"], "1.2.3.4");
}

TEST(Scan, TextsAreCutAt512BytesAndOtherEntryPointsAndResources) {
    CPluginCopy longTexts(L"fixture_plugin.dll",
                          "fill.name=3000\nfill.vendor=512\nproduct=\\xC3\\xA9\n");
    CPluginCopy mainOnly(L"fixture_main_only.dll", "name=Old\n");
    CPluginCopy synthEdit(L"fixture_synthedit.dll", "");
    CScanServer server;

    ParsedReport texts = ParseReport(server.Scan(longTexts.Request()));
    EXPECT_EQ(texts.fields["name"], std::string(512, 'n'));
    EXPECT_EQ(texts.fields["vendor"], std::string(512, 'v'));
    EXPECT_EQ(texts.fields["product"], "\\u00c3\\u00a9");  // bytes widened one by one

    std::string old = server.Scan(mainOnly.Request());
    EXPECT_TRUE(Contains(InfoLines(old), "Found main()"));
    EXPECT_EQ(ParseReport(old).fields["name"], "Old");

    ParsedReport marked = ParseReport(server.Scan(synthEdit.Request()));
    EXPECT_EQ(marked.fields["synthEdit"], "true");
    EXPECT_EQ(texts.fields["synthEdit"], "false");
}

TEST(Scan, HostCallbackAnswers) {
    CPluginCopy plugin(L"fixture_plugin.dll", "hostCalls=1\n");
    CScanServer server;
    std::string output = server.Scan(plugin.Request());
    std::vector<std::string> log = plugin.Log();
    const char* answers[] = {
        "host 0 = 0",
        "host 1 = 2400",
        "host 2 = 0",
        "host 6 = 0",
        "host 7 = 0",
        "host 13 = 0",
        "host 14 = 1",
        "host 16 = 44100",
        "host 17 = 512",
        "host 23 = 4",
        "host 34 = 3",
        "host 5 = 0",
        "host 50 = 0",
        "host -3 = 0",
        "host canDo 'SendVstEvents' = 1",
        "host canDo 'shellcategory' = 1",
        "host canDo 'unknownThing' = 0",
        "host canDo '' = 0",
        "host 32 = 1 'Pellomar Software' guard ok",
        "host 33 = 1 'Vessimar' guard ok",
        "host null canDo = 0",
        "host null vendor = 0",
    };
    for (const char* answer : answers) {
        EXPECT_TRUE(Contains(log, answer)) << answer;
    }
    std::vector<std::string> traced = LinesStartingWith(output, "info:Audio master callback: ");
    EXPECT_TRUE(Contains(traced, "info:Audio master callback: 1 - audioMasterVersion"));
    EXPECT_TRUE(Contains(traced, "info:Audio master callback: 5 - <unknown>"));
    EXPECT_TRUE(Contains(traced, "info:Audio master callback: -3 - <unknown>"));
    EXPECT_EQ(LinesStartingWith(output, "warn:"),
              (std::vector<std::string>{
                  "warn:Unhandled audioMaster opCode - 7", "warn:Unhandled audioMaster opCode - 13",
                  "warn:Unhandled audioMaster opCode - 5", "warn:Unhandled audioMaster opCode - 50",
                  "warn:Unhandled audioMaster opCode - -3"}));
    // A can-do query is traced on its own line only.
    EXPECT_TRUE(Contains(LinesStartingWith(output, "info:Query host can do: "),
                         "info:Query host can do: 'SendVstEvents'"));
    EXPECT_FALSE(Contains(traced, "info:Audio master callback: 37 - audioMasterCanDo"));
}

TEST(Scan, ExceptionsInsideEffCloseAreContained) {
    CPluginCopy caught(L"fixture_plugin.dll", "close=caught\nname=Caught\n");
    CPluginCopy faulting(L"fixture_plugin.dll", "close=fault\nname=Faulting\n");
    CPluginCopy after(L"fixture_plugin.dll", "name=After\n");
    CScanServer server;

    ParsedReport first = ParseReport(server.Scan(caught.Request()));
    EXPECT_EQ(first.fields["name"], "Caught");
    EXPECT_EQ(caught.Log().back(), "close end");
    EXPECT_TRUE(Contains(caught.Log(), "caught SEH inside close"));
    EXPECT_TRUE(Contains(caught.Log(), "caught C++ inside close"));

    std::string output = server.Scan(faulting.Request());
    ParsedReport second = ParseReport(output);
    EXPECT_TRUE(LinesStartingWith(output, "error:").empty());
    EXPECT_EQ(second.fields["name"], "Faulting");
    EXPECT_EQ(second.fields["error"], "");
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(faulting.Log().back(), "fault access");
    EXPECT_TRUE(Contains(InfoLines(output), "Exception in effClose ignored"));

    EXPECT_EQ(ParseReport(server.Scan(after.Request())).fields["name"], "After");
    DWORD code = 0xDEAD;
    server.Shutdown(&code);
    EXPECT_EQ(code, 0u);
}

DumpException OnlyDump(const CScanServer& server, const std::string& what) {
    return OnlyDumpContents(server, what).exception;
}

constexpr DWORD kAccess = EXCEPTION_ACCESS_VIOLATION;

// What a load costs the server goes when the plug-in is freed: after many
// requests it holds what it held after the first hundred. A plug-in whose
// runtime kept 70 KB a load once made this grow by 20 MB.
TEST(Scan, ServerMemoryStaysFlatOverManyRequests) {
    CPluginCopy effect(L"fixture_plugin.dll", "name=Effect\nvendor=Us\nflags=0x1000\n");
    CScanServer server;
    auto scan = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(ParseReport(server.Scan(effect.Request())).complete) << i;
        }
    };
    scan(100);
    ProcessMemory warm = MemoryOf(server.Process().ProcessHandle());
    scan(300);
    ProcessMemory after = MemoryOf(server.Process().ProcessHandle());
    EXPECT_GT(warm.privateMb, 1.0);  // measured at all
    EXPECT_LT(after.privateMb - warm.privateMb, 1.0)
        << warm.privateMb << " MB after 100 requests, " << after.privateMb << " MB after 400";
}

// A system DLL a plug-in brought in stays loaded once the plug-in is freed,
// as it would in a host that had it already; the plug-in's own DLL goes.
TEST(Scan, SystemDllsAPluginBroughtInOutliveIt) {
    CPluginCopy importer(L"fixture_imports_winmm.dll", "name=Importer\n", L"importer.dll");
    CPluginCopy reporter(L"fixture_plugin.dll", "reportLoaded=winmm.dll|importer.dll\n");
    CScanServer server;
    EXPECT_EQ(ParseReport(server.Scan(reporter.Request())).fields["name"],
              "winmm.dll absent, importer.dll absent");
    EXPECT_EQ(ParseReport(server.Scan(importer.Request())).fields["name"], "Importer");
    EXPECT_EQ(ParseReport(server.Scan(reporter.Request())).fields["name"],
              "winmm.dll loaded, importer.dll absent");
}

struct FaultCase {
    const char* what;
    const char* settings;
    const char* pluginLogBeforeFault;
    DWORD exceptionCode;  // what the dump says happened
};

// The fault ends the server with exit code 9 and its dump, before any report;
// the plug-in's own log shows it faulted where the case says.
void ExpectCrashWithDump(const FaultCase& c) {
    CPluginCopy plugin(L"fixture_plugin.dll", c.settings);
    CScanServer server;
    std::string output;
    EXPECT_EQ(server.ScanToExit(plugin.Request(), &output), 9u) << c.what;
    EXPECT_EQ(OnlyDump(server, c.what).code, c.exceptionCode) << c.what;
    // The line before the plug-in's "fault" line, or its last line when the
    // fault is the overrun itself.
    std::vector<std::string> log = plugin.Log();
    size_t faultAt = 0;
    while (faultAt < log.size() && log[faultAt].compare(0, 6, "fault ") != 0) {
        ++faultAt;
    }
    ASSERT_GT(faultAt, 0u) << c.what;
    EXPECT_EQ(log[faultAt - 1], c.pluginLogBeforeFault) << c.what;
    EXPECT_TRUE(LinesStartingWith(output, ">:").empty()) << c.what;
}

// A fault anywhere in plug-in code, however the plug-in got there, and
// faults that give the filter no exception or no stack: all take the same path.
TEST(Scan, EveryKindOfFaultEndsWithDumpAndExit9) {
    FaultCase cases[] = {
        {"fault in the entry point", "entry=fault\n", "entry", kAccess},
        {"fault in a dispatcher request", "faultOn=51\n", "dispatch 51", kAccess},
        // The plug-in's own filters would exit 77; ours is back in force.
        {"filter replaced while loading", "filter=load\nfaultOn=45\n", "dispatch 45", kAccess},
        {"filter replaced in the entry point", "filter=entry\nfaultOn=35\n", "dispatch 35 null",
         kAccess},
        {"fault on a plug-in thread", "faultOn=47\nfault=thread\n", "dispatch 47", kAccess},
        // A filter of its own that would end the process with the fault's
        // code, installed in the very call that faults.
        {"filter replaced and fault in the same call", "filter=entry\nentry=fault\n", "entry",
         kAccess},
        {"stack overflow", "entry=fault\nfault=stackOverflow\n", "entry", EXCEPTION_STACK_OVERFLOW},
        {"abort", "faultOn=48\nfault=abort\n", "dispatch 48", kCrashCodeAbort},
#if defined(_WIN64)
        // Caught where it leaves the plug-in, before its runtime gives up.
        {"escaping C++ exception", "faultOn=45\nfault=throw\n", "dispatch 45", 0x20474343},
#else
        // The plug-in's own runtime ends these in abort().
        {"escaping C++ exception", "faultOn=45\nfault=throw\n", "dispatch 45", kCrashCodeAbort},
#endif
        // Under Wine too small a stack to report it ends the thread silently.
        {"stack overflow in small frames", "entry=fault\nfault=smallStackOverflow\n", "entry",
         EXCEPTION_STACK_OVERFLOW},
        // The thread that runs the scans ends and nothing is raised: the
        // handler thread, waiting on it, writes the dump.
        {"scan thread ended by the plug-in", "entry=fault\nfault=exitThread\n", "entry",
         wire::kCrashCodeScanThreadEnded},
        {"stack overflow on a plug-in thread", "faultOn=51\nfault=smallStackOverflow\nonThread=1\n",
         "dispatch 51", EXCEPTION_STACK_OVERFLOW},
        {"std::terminate", "entry=fault\nfault=terminate\n", "entry", kCrashCodeAbort},
        {"overrun of the name buffer", "fill.name=10000\n", "dispatch 45", kAccess},
    };
    for (const FaultCase& c : cases) {
        ExpectCrashWithDump(c);
    }
}

// A plug-in thread that outlives its library faults while the server waits
// for it to end, before the report, or later while the server is idle; either
// way the server ends with a dump whose note names the request that started
// the thread.
TEST(Scan, ThreadsLeftRunningAreWaitedForAndOwnedByTheirPlugin) {
    struct Case {
        const char* what;
        const char* settings;
        bool reported;  // the thread outlived the wait: a report and a warning first
    } cases[] = {
        {"thread faulting soon after the free", "faultOn=45\nfault=idleThread\nfaultDelayMs=300\n",
         false},
        {"thread running the DLL after it was freed",
         "faultOn=45\nfault=unloaded\nfaultDelayMs=300\n", false},
        {"thread faulting while the server is idle",
         "faultOn=45\nfault=idleThread\nfaultDelayMs=3500\npin=1\n", true},
    };
    for (const Case& c : cases) {
        CPluginCopy plugin(L"fixture_plugin.dll", c.settings);
        CScanServer server;
        std::string output;
        DWORD code = 0xDEAD;
        if (c.reported) {
            output = server.Scan(plugin.Request());
            EXPECT_TRUE(ParseReport(output).complete) << c.what;
            EXPECT_TRUE(Contains(LinesStartingWith(output, "warn:"),
                                 "warn:" + std::string(wire::kThreadsLeftRunning) + "1" +
                                     wire::kThreadsLeftBy + plugin.Request()))
                << c.what << ": " << output;
            std::string rest;
            EXPECT_EQ(server.Process().ReadToEnd(kCrashDeadlineMs, &rest),
                      CServerProcess::Read::kClosed)
                << c.what;
            EXPECT_TRUE(server.Process().WaitForExit(kCrashDeadlineMs, &code)) << c.what;
        } else {
            code = server.ScanToExit(plugin.Request(), &output);
            EXPECT_FALSE(ParseReport(output).complete) << c.what;
        }
        EXPECT_TRUE(Contains(InfoLines(output), "Waiting for the threads it left running (1)..."))
            << c.what << ": " << output;
        EXPECT_EQ(code, 9u) << c.what;
        DumpContents dump = OnlyDumpContents(server, c.what);
        EXPECT_EQ(dump.exception.code, kAccess) << c.what;
        ASSERT_TRUE(dump.hasNote) << c.what;
        EXPECT_TRUE(dump.note.ownerKnown) << c.what;
        EXPECT_EQ(dump.note.onScanThread, 0u) << c.what;
        EXPECT_EQ(WideToUtf8(dump.note.ownerRequest), plugin.Request()) << c.what;
        EXPECT_NE(dump.note.threadStart, 0u) << c.what;
    }
}

// The note names the call into the plug-in that was running, and the last
// host call it made in it.
TEST(Scan, CrashNoteNamesTheCallThatWasRunning) {
    struct Case {
        const char* settings;
        const char* step;
        const char* hostCall;
    } cases[] = {
        {"faultOn=45\n", "effGetEffectName", ""},
        {"faultOn=51\n", "effCanDo", ""},
        {"category=10\nfaultOn=70\n", "effShellGetNextPlugin", ""},
        {"entry=fault\n", "VSTPluginMain", ""},
        {"useCurrentId=1\nshells=5:Five\nfaultOnId=5\n", "VSTPluginMain", "audioMasterCurrentId"},
    };
    for (const Case& c : cases) {
        CPluginCopy plugin(L"fixture_plugin.dll", c.settings);
        CScanServer server;
        std::string request = plugin.Request();
        if (std::string(c.settings).find("faultOnId") != std::string::npos) {
            request += ">5";
        }
        std::string output;
        EXPECT_EQ(server.ScanToExit(request, &output), 9u) << c.settings;
        DumpContents dump = OnlyDumpContents(server, c.settings);
        ASSERT_TRUE(dump.hasNote) << c.settings;
        EXPECT_STREQ(dump.note.step, c.step) << c.settings;
        EXPECT_STREQ(dump.note.lastHostCall, c.hostCall) << c.settings;
        EXPECT_EQ(dump.note.onScanThread, 1u) << c.settings;
        EXPECT_EQ(WideToUtf8(dump.note.currentRequest), request) << c.settings;
        EXPECT_EQ(WideToUtf8(dump.note.ownerRequest), request) << c.settings;
    }
}

// An effect pointer to nothing is an error of the plug-in, not a crash of ours.
TEST(Scan, InvalidEffectPointerIsAnError) {
    CPluginCopy plugin(L"fixture_plugin.dll", "entry=garbage\n");
    CScanServer server;
    ParsedReport report = ParseReport(server.Scan(plugin.Request()));
    EXPECT_EQ(report.fields["error"], "The entry point returned an invalid effect (0x12345678)");
    EXPECT_TRUE(report.complete);
    DWORD code = 0xDEAD;
    server.Shutdown(&code);
    EXPECT_EQ(code, 0u);
}

}  // namespace
