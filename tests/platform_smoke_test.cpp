// The smoke suite for builds whose processes start slowly (32-bit Wine under
// emulation): what differs by platform, with as few process starts as will
// do. One server serves every request but the crash, which needs its own.
#include <gtest/gtest.h>

#include "foundation/map.h"
#include "foundation/platform.h"
#include "foundation/text.h"
#include "check_lines.h"
#include "protocol/wire.h"
#include "scan_support.h"

namespace {

const std::string kPlatform = Utf8(VSM_PLATFORM_WORD);

// Whether this process reads its own memory back as it is. 32-bit Wine under
// qemu user emulation does not (it reads host addresses, not the guest's),
// and so no minidump writer can work there.
bool OwnMemoryReadsTrue() {
    static const uint32_t known = 0x5653AA17;
    uint32_t read = 0;
    SIZE_T got = 0;
    return ReadProcessMemory(GetCurrentProcess(), &known, &read, sizeof read, &got) &&
           got == sizeof read && read == known;
}

TEST(PlatformSmoke, PointerWidthInFormatAndTheMapPool) {
    void* pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(0xABC123));
    EXPECT_EQ(Format(L"%p", pointer).Length(), int(2 * sizeof(void*)));
    using IdSet = CMap<int, bool>;
    int before = CMapPoolStats::liveBlocks;
    {
        IdSet map;
        EXPECT_EQ(map.BlockSize(), sizeof(void*) == 8 ? 4 : 7);
        for (int i = 0; i <= map.BlockSize(); ++i) {
            map.SetAt(i * 7 - 20, true);
        }
        EXPECT_EQ(map.BlockCount(), 2);
        EXPECT_EQ(CMapPoolStats::liveBlocks, before + 2);
    }
    EXPECT_EQ(CMapPoolStats::liveBlocks, before);
}

TEST(PlatformSmoke, OneServerScansEffectSynthShellAndGuardedCloses) {
    CPluginCopy effect(L"fixture_plugin.dll",
                       "name=Smoke Effect\nuniqueId=0x536D4566\ncategory=1\ninputs=2\noutputs=2\n"
                       "vendorVersion=1234\n");
    CPluginCopy synth(L"fixture_plugin.dll",
                      "name=Smoke Synth\nflags=0x100\ninputs=0\ncanDo.receiveVstMidiEvent=1\n");
    CPluginCopy shell(L"fixture_plugin.dll",
                      "name=Smoke Shell\ncategory=10\nuseCurrentId=1\nshells=11:One|22:Two\n",
                      L"Shell.dll");
    CPluginCopy caught(L"fixture_plugin.dll", "name=Caught\nclose=caught\n");
    CPluginCopy faulting(L"fixture_plugin.dll", "name=Faulting\nclose=fault\n");

    CScanServer server;
    std::string output = server.Scan(effect.Request());
    EXPECT_EQ(output.substr(output.find(">:{\n")),
              ">:{\n"
              ">:  \"id\":        \"536D4566\",\n"
              ">:  \"name\":      \"Smoke Effect\",\n"
              ">:  \"vendor\":    \"\",\n"
              ">:  \"product\":   \"\",\n"
              ">:  \"version\":   \"1.2.3.4\",\n"
              ">:  \"error\":     \"\",\n"
              ">:  \"numInputs\": 2,\n"
              ">:  \"numOutputs\":2,\n"
              ">:  \"wantsMidi\":  false,\n"
              ">:  \"sendsMidi\": false,\n"
              ">:  \"platform\":  \"" +
                  kPlatform +
                  "\",\n"
                  ">:  \"audio64\":   false,\n"
                  ">:  \"category\":  1,\n"
                  ">:  \"synthEdit\": false,\n"
                  ">:}\n");
    std::vector<std::string> looking =
        LinesStartingWith(output, "info:Looking for entry point in module ");
    ASSERT_EQ(looking.size(), 1u);
    EXPECT_EQ(looking[0].size(), 39u + 2 * sizeof(void*));  // %p: 8 digits on x86

    ParsedReport synthReport = ParseReport(server.Scan(synth.Request()));
    EXPECT_EQ(synthReport.fields["category"], "2");
    EXPECT_EQ(synthReport.fields["wantsMidi"], "true");
    EXPECT_EQ(synthReport.fields["platform"], kPlatform);

    // The guarded close: the plug-in's own handlers first, then ours.
    EXPECT_EQ(ParseReport(server.Scan(caught.Request())).fields["name"], "Caught");
    EXPECT_TRUE(Contains(caught.Log(), "caught SEH inside close"));
    EXPECT_TRUE(Contains(caught.Log(), "caught C++ inside close"));
    EXPECT_EQ(caught.Log().back(), "close end");
    std::string closed = server.Scan(faulting.Request());
    ParsedReport faultReport = ParseReport(closed);
    EXPECT_TRUE(faultReport.complete);
    EXPECT_EQ(faultReport.fields["error"], "");
    EXPECT_TRUE(Contains(LinesStartingWith(closed, "info:"), "info:Exception in effClose ignored"));
    EXPECT_EQ(faulting.Log().back(), "fault access");

    // A VST 3 module: its class list, then the class through its component,
    // every call in this platform's COM convention.
    CPluginCopy module(L"fixture_vst3.vst3",
                       "class0.name=Smoke Module\nclass0.audioInputs=2,2\nclass0.eventInputs=1\n"
                       "class0.singleComponent=1\n",
                       L"Smoke.vst3");
    ParsedReport listing = ParseReport(server.Scan(module.Request()));
    EXPECT_EQ(listing.fields["format"], "vst3");
    EXPECT_EQ(listing.fields["platform"], kPlatform);
    ASSERT_EQ(listing.shells.size(), 1u);
    EXPECT_EQ(listing.shells[0].second, "Smoke Module");
    ParsedReport component =
        ParseReport(server.Scan(module.Request() + ">" + listing.shells[0].first));
    EXPECT_EQ(component.fields["error"], "");
    EXPECT_EQ(component.fields["name"], "Smoke Module");
    EXPECT_EQ(component.fields["numInputs"], "4");
    EXPECT_EQ(component.fields["numOutputs"], "2");
    EXPECT_EQ(component.fields["eventInputBuses"], "1");
    EXPECT_TRUE(Contains(module.Log(), "host name: Vessimar Scan Server"));

    // A CLAP file: its plug-in list, then the plug-in with its ports, every
    // call in the C convention of this platform.
    CPluginCopy clapFile(L"fixture_clap.clap",
                         "plugin0.name=Smoke Clap\nplugin0.audioInputs=2,2\nplugin0.noteInputs=2\n",
                         L"Smoke.clap");
    ParsedReport clapListing = ParseReport(server.Scan(clapFile.Request()));
    EXPECT_EQ(clapListing.fields["format"], "clap");
    ASSERT_EQ(clapListing.shells.size(), 1u);
    ParsedReport clapPlugin =
        ParseReport(server.Scan(clapFile.Request() + ">" + clapListing.shells[0].first));
    EXPECT_EQ(clapPlugin.fields["error"], "");
    EXPECT_EQ(clapPlugin.fields["name"], "Smoke Clap");
    EXPECT_EQ(clapPlugin.fields["numInputs"], "4");
    EXPECT_EQ(clapPlugin.fields["noteInputDialects"], "2");

    // The first use of each format in this platform's conventions: every
    // step of a VST 2 synth with an editor, the VST 3 class and the CLAP
    // plug-in ends ok (or skipped for what it lacks), its editor pictured.
    // First a plug-in that sets a German locale in the C runtime we share:
    // its own answer names it, and the checks after it read as ever.
    CPluginCopy german(L"fixture_plugin.dll", "name=German\nchangeState=locale\n");
    const std::string germanAnswer = server.Scan(german.Request() + wire::kCheckSuffix);
    const std::string localeWords =
        "Changed the process's locale to German_Germany.1252 (msvcrt.dll) and left it so: a "
        "host's numbers would then be written with a decimal comma";
    EXPECT_TRUE(Contains(LinesStartingWith(germanAnswer, "warn:"), "warn:" + localeWords))
        << germanAnswer;
    EXPECT_EQ(Warnings(CheckLines(germanAnswer)), std::vector<std::string>{localeWords})
        << germanAnswer;
    CPluginCopy checked(L"fixture_plugin.dll",
                        "name=Smoke Checked\nflags=0x100\ninputs=0\neditor=1\nchunk=1\n");
    for (const std::string& request :
         {checked.Request(), module.Request() + ">" + listing.shells[0].first,
          clapFile.Request() + ">" + clapListing.shells[0].first}) {
        const std::string answer = server.Scan(request + wire::kCheckSuffix);
        const std::map<std::string, std::string> steps = StepStatuses(CheckLines(answer));
        EXPECT_GE(steps.size(), 9u) << answer;
        for (const auto& [step, status] : steps) {
            EXPECT_TRUE(status == "ok" || (status == "skipped" && step != "editor"))
                << step << " " << status << "\n"
                << answer;
        }
        EXPECT_TRUE(Warnings(CheckLines(answer)).empty()) << answer;
    }

    // The deeper tests in this platform's conventions: the parameter tests
    // pass, and the realtime test's hooks stand in front of a C runtime's
    // function (cdecl) and the system's (WINAPI) with processing unharmed.
    const std::string deeper = std::string(wire::kCheckSuffix) + wire::kCheckFull +
                               wire::kCheckSeed + "1" + wire::kCheckOnly + "parameters,realtime";
    const struct {
        const char* settings;
        const char* warning;  // how the first warning begins
    } deep[] = {
        {"name=Smoke Alloc\nprocess=allocate\nparams=2\n",
         "process allocated or freed memory 6 times in block 1, the first through malloc from "
         "msvcrt.dll"},
        {"name=Smoke Wait\nprocess=wait\nparams=2\n",
         "process waited or took a lock 1 time in block 1, the first through "
         "WaitForSingleObject from "},
    };
    for (const auto& d : deep) {
        CPluginCopy copy(L"fixture_plugin.dll", d.settings);
        const std::string answer = server.Scan(copy.Request() + deeper);
        const std::map<std::string, std::string> steps = StepStatuses(CheckLines(answer));
        EXPECT_EQ(steps.count("parameters") ? steps.at("parameters") : "", "ok") << answer;
        EXPECT_EQ(steps.count("realtime") ? steps.at("realtime") : "", "ok") << answer;
        const std::vector<std::string> warnings = Warnings(CheckLines(answer));
        ASSERT_EQ(warnings.size(), 1u) << answer;
        EXPECT_EQ(warnings[0].rfind(d.warning, 0), 0u) << warnings[0];
    }

    // The shell stays loaded for its members and is freed at shutdown.
    ParsedReport shellReport = ParseReport(server.Scan(shell.Request()));
    EXPECT_EQ(shellReport.shells, (std::vector<std::pair<std::string, std::string>>{
                                      {"00000011", "One"}, {"00000022", "Two"}}));
    std::string member = server.Scan(shell.Request() + ">22");
    EXPECT_TRUE(
        Contains(LinesStartingWith(member, "info:"), "info:Re-using previous library instance..."));
    EXPECT_EQ(ParseReport(member).fields["id"], "00000022");
    EXPECT_EQ(ParseReport(member).fields["name"], "Two");

    DWORD code = 0xDEAD;
    EXPECT_EQ(server.Shutdown(&code), "info:Freeing cached library...\ninfo:Freed\n");
    EXPECT_EQ(code, 0u);
}

TEST(PlatformSmoke, CrashInTheEntryPointWritesThePlatformsDump) {
    CPluginCopy crasher(L"fixture_plugin.dll", "entry=fault\n");
    CScanServer server;
    std::string output;
    EXPECT_EQ(server.ScanToExit(crasher.Request(), &output), 9u);
    std::vector<std::wstring> dumps = server.Dumps().Files();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].substr(0, 15), L"ScanServer-" VSM_PLATFORM_WORD L"-");
    if (!OwnMemoryReadsTrue()) {
        printf(
            "note: this Wine cannot read its own memory (user-mode emulation): the dump's "
            "contents are not checked\n");
        return;
    }
    std::string magic = FileBytes(server.Dumps().Path() + L"\\" + dumps[0], 4);
    EXPECT_EQ(magic, "MDMP");
}

}  // namespace
