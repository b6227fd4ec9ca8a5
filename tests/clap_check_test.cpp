// The first-use check of a CLAP plug-in, asked for with the check suffix:
// the file's reports first, then each plug-in's steps announced and
// reported, then the prompt; a fault in a step is a crash charged to the
// call into the plug-in that ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "check_lines.h"
#include "protocol/wire.h"
#include "scan_support.h"

namespace {

const char kEffectId[] = "com.vessimar.fixture.0";
const char kSecondId[] = "com.vessimar.fixture.1";

const std::vector<std::string> kSteps = {
    "create", "activate", "start_processing", "process", "stop_processing", "deactivate",
    "params", "state",    "editor",           "destroy"};

std::string PluginRequest(const CPluginCopy& file, const char* id = kEffectId) {
    return file.Request() + wire::kMemberSeparator + id;
}

std::string CheckRequest(const CPluginCopy& file, const char* id = kEffectId) {
    return PluginRequest(file, id) + wire::kCheckSuffix;
}

// A healthy plug-in goes through every step a host takes, in order, each
// announced before it ran and reported ok with what it found; the plug-in
// saw each call, its state went into a second instance and its editor
// painted a child of our window. A plain scan of it has no check.
TEST(ClapCheck, AHealthyPluginGoesThroughEveryStep) {
    CPluginCopy file(L"fixture_clap.clap",
                     "plugin0.params=5\nplugin0.guiWidth=300\nplugin0.guiHeight=180\n",
                     L"healthy.clap");
    CScanServer server;
    const std::string plain = server.Scan(PluginRequest(file));
    EXPECT_TRUE(LinesStartingWith(plain, "check:").empty()) << plain;

    const std::string output = server.Scan(CheckRequest(file));
    ParsedReport report = ParseReport(output);
    EXPECT_TRUE(report.complete) << output;
    EXPECT_EQ(report.fields["id"], kEffectId);
    EXPECT_EQ(report.fields["error"], "");
    EXPECT_LT(output.rfind(">:"), output.find("check:")) << "the report comes first";

    std::vector<Json> lines = CheckLines(output);
    EXPECT_EQ(StepNames(lines, "begin"), kSteps) << output;
    EXPECT_EQ(StepNames(lines, "step"), kSteps) << output;
    for (size_t i = 1; i < lines.size(); i += 2) {
        ASSERT_TRUE(lines[i].contains("step")) << "each step ends before the next begins";
        EXPECT_EQ(lines[i]["step"], lines[i - 1]["begin"]);
        EXPECT_EQ(lines[i]["status"], "ok") << lines[i].dump();
        EXPECT_GE(lines[i]["seconds"].get<double>(), 0.0);
    }
    EXPECT_TRUE(Warnings(lines).empty()) << output;
    const std::string stateText = "fixture clap state of plug-in 0";
    const std::map<std::string, std::string> notes = {
        {"create", kEffectId},      {"activate", "48000 Hz, 1 to 512 frames a block"},
        {"start_processing", ""},   {"process", "56 blocks; peak -6 dB during the burst"},
        {"stop_processing", ""},    {"deactivate", ""},
        {"params", "5 parameters"}, {"state", std::to_string(stateText.size()) + " bytes"},
        {"editor", "300x180"},      {"destroy", ""}};
    EXPECT_EQ(StepField(lines, "note"), notes);

    std::vector<std::string> log = file.Log();
    const std::string size = std::to_string(stateText.size());
    // The host's thread check tells the plug-in where it is: its main
    // thread as it starts, its audio thread as it processes.
    EXPECT_TRUE(InOrder(log, {"threads in init: main 1 audio 0",
                              "plugin 0 activate 48000 1 512",
                              "plugin 0 startProcessing",
                              "plugin 0 process first block",
                              "threads in process: main 0 audio 1",
                              "plugin 0 stopProcessing",
                              "plugin 0 deactivate",
                              "plugin 0 params count 5",
                              "plugin 0 params get_info 4",
                              "plugin 0 params get_value 104",
                              "plugin 0 state save " + size,
                              "plugin 0 init",
                              "plugin 0 state load " + size,
                              "plugin 0 state save " + size,
                              "plugin 0 destroy",
                              "plugin 0 gui is_api_supported win32 0",
                              "plugin 0 gui create win32",
                              "plugin 0 gui get_size",
                              "plugin 0 gui set_parent child",
                              "plugin 0 gui show",
                              "plugin 0 gui painted",
                              "plugin 0 onMainThread",
                              "plugin 0 gui hide",
                              "plugin 0 gui destroy",
                              "plugin 0 destroy"}))
        << ::testing::PrintToString(log);
    // The two scans' instances, the checked one and the one its state went into.
    EXPECT_EQ(std::count(log.begin(), log.end(), "plugin 0 destroy"), 4);
    DWORD code = 0xDEAD;
    server.Shutdown(&code);
    EXPECT_EQ(code, 0u);
}

// The buffers follow the audio ports (stereo when it has none), and an
// instrument (a note input) is played a note in the dialect its port
// prefers: CLAP note events, or MIDI.
TEST(ClapCheck, ProcessingFollowsThePortsAndPlaysAnInstrumentANote) {
    struct Case {
        const char* settings;
        const char* note;
        std::vector<std::string> heard;
    } cases[] = {
        {"plugin0.noAudioPorts=1\n", "56 blocks; peak -6 dB during the burst", {}},
        {"plugin0.audioInputs=1,2\nplugin0.audioOutputs=2,1\n",
         "56 blocks; peak -6 dB during the burst",
         {}},
        {"plugin0.audioInputs=\nplugin0.noteInputs=1\n",
         "peak -6 dB during the burst, a note played",
         {"plugin 0 note on 60", "plugin 0 note off 60"}},
        {"plugin0.audioInputs=\nplugin0.noteInputs=2\n",
         "peak -6 dB during the burst, a MIDI note played",
         {"plugin 0 midi 144 60 100", "plugin 0 midi 128 60 0"}},
    };
    CScanServer server;
    for (const Case& c : cases) {
        CPluginCopy file(L"fixture_clap.clap", c.settings, L"ports.clap");
        const std::string output = server.Scan(CheckRequest(file));
        std::vector<Json> lines = CheckLines(output);
        EXPECT_EQ(StepStatuses(lines)["process"], "ok") << c.settings << output;
        const std::string note = StepField(lines, "note")["process"];
        EXPECT_NE(note.find(c.note), std::string::npos) << c.settings << note;
        EXPECT_TRUE(Warnings(lines).empty()) << c.settings << output;
        std::vector<std::string> log = file.Log();
        EXPECT_TRUE(InOrder(log, c.heard)) << c.settings << ::testing::PrintToString(log);
        const bool instrument = !c.heard.empty();
        EXPECT_EQ(note.find("note played") != std::string::npos, instrument) << note;
    }
}

// What the plug-in does not offer, or refuses, ends its steps without a
// crash: a step it gives no reason to is skipped, one that answered false
// fails and the steps that needed it are skipped; it is still destroyed.
TEST(ClapCheck, StepsItRefusesOrLacksAreFailedOrSkipped) {
    struct Case {
        const char* settings;
        std::map<std::string, std::string> notOk;  // step -> "status: note"
    } cases[] = {
        {"plugin0.noParams=1\n", {{"params", "skipped: it has no params extension"}}},
        {"plugin0.noState=1\n", {{"state", "skipped: it has no state extension"}}},
        {"plugin0.noGui=1\n", {{"editor", "skipped: it has no gui extension"}}},
        {"plugin0.guiApi=x11\n",
         {{"editor", "skipped: its editor cannot be embedded in a win32 window"}}},
        {"plugin0.activateResult=0\n",
         {{"activate", "failed: Its activate answered false"},
          {"start_processing", "skipped: it was not activated"},
          {"process", "skipped: it was not activated"},
          {"stop_processing", "skipped: it was not activated"},
          {"deactivate", "skipped: it was not activated"}}},
    };
    CScanServer server;
    for (const Case& c : cases) {
        CPluginCopy file(L"fixture_clap.clap", c.settings, L"lacking.clap");
        std::vector<Json> lines = CheckLines(server.Scan(CheckRequest(file)));
        EXPECT_EQ(StepNames(lines, "step"), kSteps) << c.settings;
        std::map<std::string, std::string> statuses = StepStatuses(lines);
        std::map<std::string, std::string> notes = StepField(lines, "note");
        for (const std::string& step : kSteps) {
            auto expected = c.notOk.find(step);
            const std::string got = statuses[step] + ": " + notes[step];
            if (expected != c.notOk.end()) {
                EXPECT_EQ(got, expected->second) << c.settings;
            } else {
                EXPECT_EQ(statuses[step], "ok") << c.settings << step << " " << got;
            }
        }
    }
    DWORD code = 0xDEAD;
    server.Shutdown(&code);
    EXPECT_EQ(code, 0u);
}

// A request for the file, or for all it holds, checks each of its plug-ins
// in order after every report went out.
TEST(ClapCheck, EachPluginOfAFileIsCheckedAfterItsReports) {
    CPluginCopy file(L"fixture_clap.clap", "plugins=2\n", L"two.clap");
    CScanServer server;
    struct Case {
        std::string request;
        size_t reports;
    } cases[] = {
        {file.Request() + wire::kCheckSuffix, 1},
        {CheckRequest(file, wire::kAllMembers), 2},
    };
    for (const Case& c : cases) {
        const std::string output = server.Scan(c.request);
        EXPECT_EQ(CheckedAfterReports(output, c.reports),
                  (std::vector<std::string>{kEffectId, kSecondId}))
            << output;
        EXPECT_EQ(StepNames(CheckLines(output), "step").size(), 2 * kSteps.size()) << output;
    }
}

// A fault in any step ends the server with its dump: the step is the last
// one announced, and the dump's note names the call that ran, down to the
// audio block.
TEST(ClapCheck, AFaultInAStepIsACrashChargedToItsCall) {
    struct Case {
        const char* settings;
        const char* step;
        const char* call;
    } cases[] = {
        {"faultIn=activate\n", "activate", "activate"},
        {"faultIn=process\nprocessFaultBlock=3\n", "process", "process (block 3)"},
        {"faultIn=stateLoad\n", "state", "state.load"},
        {"faultIn=guiCreate\n", "editor", "gui.create"},
        {"faultIn=guiSetParent\n", "editor", "gui.set_parent"},
    };
    for (const Case& c : cases) {
        CPluginCopy file(L"fixture_clap.clap", c.settings, L"faulty.clap");
        CScanServer server;
        std::string output;
        EXPECT_EQ(server.ScanToExit(CheckRequest(file), &output), 9u) << c.settings << output;
        EXPECT_TRUE(ParseReport(output).complete) << "the description came before the check";
        std::vector<Json> lines = CheckLines(output);
        ASSERT_FALSE(lines.empty()) << c.settings << output;
        EXPECT_EQ(lines.back(), Json({{"begin", c.step}})) << c.settings << output;
        DumpContents dump = OnlyDumpContents(server, c.settings);
        ASSERT_TRUE(dump.hasNote) << c.settings;
        EXPECT_EQ(dump.exception.code, 0xC0000005u) << c.settings;
        EXPECT_STREQ(dump.note.step, c.call) << c.settings;
    }
}

// What the output and the state show is said in numbers, and the check
// goes on to the end.
TEST(ClapCheck, OutputAndStateProblemsAreWarnings) {
    struct Case {
        const char* settings;
        const char* warning;
    } cases[] = {
        {"process=nan\nprocessFaultBlock=2\n", "NaN or infinite samples, the first in block 2"},
        {"process=ring\n", "never fell below -80 dB, the check's line for silence, in 4 s"},
        {"stateDrift=1\n",
         "state read back different after it was restored into a new instance (41 of 31 "
         "bytes)"},
    };
    CScanServer server;
    for (const Case& c : cases) {
        CPluginCopy file(L"fixture_clap.clap", c.settings, L"warned.clap");
        std::vector<Json> lines = CheckLines(server.Scan(CheckRequest(file)));
        std::vector<std::string> warnings = Warnings(lines);
        ASSERT_EQ(warnings.size(), 1u) << c.settings;
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        EXPECT_EQ(StepStatuses(lines)["destroy"], "ok") << c.settings;
    }
}

// A step that never returns leaves its announcement as the last line: the
// host knows which step hangs.
TEST(ClapCheck, AHangLeavesItsStepAnnounced) {
    CPluginCopy file(L"fixture_clap.clap", "faultIn=activate\nhang=sleep\n", L"hangs.clap");
    CScanServer server;
    ASSERT_TRUE(server.Process().Write(CheckRequest(file) + "\n"));
    std::string output;
    EXPECT_EQ(server.Process().ReadUntil("ready:\n", 3000, &output),
              CServerProcess::Read::kTimeout);
    std::vector<Json> lines = CheckLines(output);
    ASSERT_FALSE(lines.empty()) << output;
    EXPECT_EQ(lines.back(), Json({{"begin", "activate"}})) << output;
    EXPECT_TRUE(Contains(file.Log(), "hang activate"));
}

}  // namespace
