// The program scanning our CLAP fixture under Wine, end to end: the file's
// plug-ins, each created with our host, nonsense answered with errors and
// faults with dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "client/dump_reader.h"
#include "foundation/host_text.h"
#include "foundation/platform.h"
#include "protocol/wire.h"
#include "scan_support.h"

namespace {

const char kEffectId[] = "com.vessimar.fixture.0";
const char kSynthId[] = "com.vessimar.fixture.1";

const char kTwoPlugins[] =
    "plugins=2\n"
    "plugin0.name=Clap Effect\nplugin0.vendor=Pellomar\nplugin0.version=2.0.1\n"
    "plugin0.description=An equaliser\nplugin0.url=https://example.com/eq\n"
    "plugin0.features=audio-effect,equalizer,stereo\nplugin0.audioInputs=2,1\n"
    "plugin1.name=Clap Synth\nplugin1.features=instrument,synthesizer\n"
    "plugin1.audioInputs=\nplugin1.audioOutputs=2,2,2\nplugin1.noteInputs=3,4\n";

std::string PluginRequest(const CPluginCopy& file, const char* id) {
    return file.Request() + wire::kMemberSeparator + id;
}

TEST(ClapScan, ListsThePluginsThenDescribesEachCreated) {
    CPluginCopy file(L"fixture_clap.clap", kTwoPlugins, L"two.clap");
    CScanServer server;
    std::string listing = server.Scan(file.Request());
    ParsedReport report = ParseReport(listing);
    ASSERT_TRUE(report.complete) << listing;
    EXPECT_EQ(report.fields["format"], "clap");
    EXPECT_EQ(report.fields["entryVersion"], "1.2.0");
    EXPECT_EQ(report.fields["error"], "");
    EXPECT_EQ(report.fields["platform"], Utf8(VSM_PLATFORM_WORD));
    EXPECT_EQ(report.shells, (std::vector<std::pair<std::string, std::string>>{
                                 {kEffectId, "Clap Effect"}, {kSynthId, "Clap Synth"}}));

    ParsedReport effect = ParseReport(server.Scan(PluginRequest(file, kEffectId)));
    EXPECT_EQ(effect.fields["error"], "");
    EXPECT_EQ(effect.fields["id"], kEffectId);
    EXPECT_EQ(effect.fields["name"], "Clap Effect");
    EXPECT_EQ(effect.fields["vendor"], "Pellomar");
    EXPECT_EQ(effect.fields["version"], "2.0.1");
    EXPECT_EQ(effect.fields["description"], "An equaliser");
    EXPECT_EQ(effect.fields["url"], "https:\\/\\/example.com\\/eq");
    EXPECT_EQ(effect.fields["features"], "audio-effect|equalizer|stereo");
    EXPECT_EQ(effect.fields["numInputs"], "3");
    EXPECT_EQ(effect.fields["numOutputs"], "2");
    EXPECT_EQ(effect.fields["audioInputPorts"], "2");
    EXPECT_EQ(effect.fields["noteInputPorts"], "0");

    std::string output = server.Scan(PluginRequest(file, kSynthId));
    ParsedReport synth = ParseReport(output);
    EXPECT_EQ(synth.fields["numInputs"], "0");
    EXPECT_EQ(synth.fields["numOutputs"], "6");
    EXPECT_EQ(synth.fields["audioOutputPorts"], "3");
    EXPECT_EQ(synth.fields["noteInputPorts"], "2");
    EXPECT_EQ(synth.fields["noteInputDialects"], "7");  // 3 | 4
    EXPECT_TRUE(
        Contains(LinesStartingWith(output, "info:"), "info:Re-using previous library instance..."));
    // What the plug-in asked of our host is in the log.
    EXPECT_TRUE(
        Contains(LinesStartingWith(output, "info:"), "info:Host extension asked for: clap.log"))
        << output;
    // Both at once: a report each, in the list's order, as each alone gave it.
    std::string all = server.Scan(PluginRequest(file, wire::kAllMembers));
    std::vector<std::map<std::string, std::string>> together;
    for (const ParsedReport& one : ParseReports(all)) {
        EXPECT_TRUE(one.complete) << all;
        together.push_back(one.fields);
    }
    EXPECT_EQ(together,
              (std::vector<std::map<std::string, std::string>>{effect.fields, synth.fields}))
        << all;
    DWORD code = 0xDEAD;
    server.Shutdown(&code);
    EXPECT_EQ(code, 0u);

    // Entered once and left once; each plug-in created, initialized with our
    // host and destroyed, once alone and once with the other.
    std::vector<std::string> log = file.Log();
    auto count = [&](const std::string& line) { return std::count(log.begin(), log.end(), line); };
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.compare(0, 5, "init ") == 0; }),
              1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(count("deinit"), 1);
    EXPECT_EQ(count("host Vessimar Scan Server Vessimar 1.0.0"), 4);
    // Both extensions a plug-in leans on as it starts are there.
    EXPECT_EQ(count("host extension clap.log present"), 4);
    EXPECT_EQ(count("host extension clap.thread-check present"), 4);
    for (const char* index : {"0", "1"}) {
        EXPECT_EQ(count(std::string("plugin ") + index + " init"), 2) << index;
        EXPECT_EQ(count(std::string("plugin ") + index + " destroy"), 2) << index;
    }
    EXPECT_EQ(log.back(), "deinit");
}

// Some frameworks' wrappers fill in a plug-in's functions only in its init:
// it is described as a host sees it, its ports read after init.
TEST(ClapScan, FunctionsFilledInByInitAreUsedAfterIt) {
    CPluginCopy file(L"fixture_clap.clap", "plugin0.lateFunctions=1\n", L"late.clap");
    CScanServer server;
    std::string output = server.Scan(PluginRequest(file, kEffectId));
    ParsedReport plugin = ParseReport(output);
    EXPECT_EQ(plugin.fields["error"], "") << output;
    EXPECT_EQ(plugin.fields["numInputs"], "2");
    EXPECT_EQ(plugin.fields["numOutputs"], "2");
    EXPECT_EQ(plugin.fields["audioInputPorts"], "1");
    std::vector<std::string> log = file.Log();
    EXPECT_TRUE(Contains(log, "plugin 0 audioPorts count in 1")) << ::testing::PrintToString(log);
    EXPECT_TRUE(Contains(log, "plugin 0 destroy"));
}

// A file that answers nonsense gets an error and a whole report.
TEST(ClapScan, NonsenseAnswersAreErrorsNotCrashes) {
    struct Case {
        const char* settings;
        const char* id;  // null: the file's listing
        const char* error;
    } cases[] = {
        {"entryVersion=0.9.1\n", nullptr,
         "It was built for CLAP 0.9.1, a pre-release whose interface differs: it was not called"},
        {"init=0\n", nullptr, "Its clap_entry.init failed"},
        {"factory=null\n", nullptr, "The file offers no plug-in factory"},
        {"count=100000\n", nullptr, "The factory reports 100000 plug-ins"},
        {"nullDescriptor=0\n", nullptr, "The file offers no plug-in"},
        {"createNull=1\n", kEffectId, "The factory did not create the plug-in"},
        {"plugin0.initResult=0\n", kEffectId,
         "The plug-in refused to initialize (its init returned false)"},
        {"", "com.vessimar.none", "The file has no plug-in com.vessimar.none"},
        {"plugin0.lateFunctions=never\n", kEffectId,
         "The plug-in's get_extension is still null after its init"},
    };
    CScanServer server;
    for (const Case& c : cases) {
        CPluginCopy file(L"fixture_clap.clap", c.settings, L"file.clap");
        std::string output = server.Scan(c.id ? PluginRequest(file, c.id) : file.Request());
        EXPECT_TRUE(ParseReport(output).complete) << c.settings << output;
        EXPECT_EQ(LinesStartingWith(output, "error:"),
                  std::vector<std::string>{std::string("error:") + c.error})
            << c.settings << output;
    }
    // More answers than plug-ins, a null name and port names with no end:
    // the real plug-ins are listed, the rest are warnings.
    CPluginCopy odd(L"fixture_clap.clap", "plugins=2\ncount=4\nnullName=1\nunterminated=1\n",
                    L"odd.clap");
    std::string output = server.Scan(odd.Request());
    ParsedReport listing = ParseReport(output);
    EXPECT_EQ(listing.fields["error"], "");
    EXPECT_EQ(listing.shells.size(), 2u) << output;
    EXPECT_EQ(LinesStartingWith(output, "warn:").size(), 2u) << output;
    ParsedReport one = ParseReport(server.Scan(PluginRequest(odd, kEffectId)));
    EXPECT_EQ(one.fields["error"], "");
    EXPECT_EQ(one.fields["name"], "");
    // No clap_entry at all.
    CPluginCopy none(L"fixture_not_plugin.dll", "", L"none.clap");
    EXPECT_TRUE(Contains(LinesStartingWith(server.Scan(none.Request()), "error:"),
                         "error:Not a CLAP plug-in: it exports no clap_entry"));
    DWORD code = 0xDEAD;
    server.Shutdown(&code);
    EXPECT_EQ(code, 0u);
}

// A fault in the file's code ends the server with its dump; the dump's note
// names the call that was running.
TEST(ClapScan, FaultsEndWithDumpAndNameTheCall) {
    struct Case {
        const char* settings;
        bool forPlugin;
        const char* step;
        uint32_t onScanThread;
    } cases[] = {
        {"faultIn=init\n", false, "clap_entry.init", 1},
        {"faultIn=getFactory\n", false, "clap_entry.get_factory", 1},
        {"faultIn=createPlugin\n", true, "clap_plugin_factory.create_plugin", 1},
        {"faultIn=pluginInit\n", true, "clap_plugin.init", 1},
        {"faultIn=pluginInit\nonThread=1\n", true, "clap_plugin.init", 0},
        {"faultIn=audioPortsGet\n", true, "clap_plugin_audio_ports.get", 1},
    };
    for (const Case& c : cases) {
        CPluginCopy file(L"fixture_clap.clap", c.settings, L"file.clap");
        ExpectAccessFaultNoted(c.forPlugin ? PluginRequest(file, kEffectId) : file.Request(),
                               c.step, c.onScanThread, c.settings);
    }
}

}  // namespace
