// The first-use check of a VST 2 plug-in, asked for with the check suffix:
// the report first, then each step announced and reported, then the prompt;
// a fault in a step is a crash charged to that step.
#include <gtest/gtest.h>

#include "check_lines.h"
#include "editor_picture.h"
#include "foundation/host_text.h"
#include "protocol/wire.h"
#include "scan_support.h"

namespace {

std::string CheckRequest(const CPluginCopy& plugin) {
    return plugin.Request() + wire::kCheckSuffix;
}

// A healthy instrument with an editor and a chunk goes through every step a
// host takes, in order, each announced before it ran; the plug-in saw the
// calls, the note and the editor's window; a plain scan of it has no check.
TEST(Check, AHealthyPluginGoesThroughEveryStep) {
    CPluginCopy plugin(L"fixture_plugin.dll",
                       "name=Checked\nflags=256\neditor=1\nchunk=1\ninputs=0\noutputs=2\n");
    CScanServer server;
    const std::string plain = server.Scan(plugin.Request());
    EXPECT_TRUE(LinesStartingWith(plain, "check:").empty()) << plain;

    const std::string output = server.Scan(CheckRequest(plugin));
    // The description comes first, whole.
    ParsedReport report = ParseReport(output);
    EXPECT_TRUE(report.complete) << output;
    EXPECT_EQ(report.fields["name"], "Checked");
    EXPECT_LT(output.rfind(">:"), output.find("check:")) << output;

    std::vector<Json> lines = CheckLines(output);
    const std::vector<std::string> order = {
        "create",          "effOpen", "setup",          "effMainsChanged (on)",
        "effStartProcess", "process", "effStopProcess", "effMainsChanged (off)",
        "state",           "editor",  "effClose"};
    std::vector<std::string> begun, ended;
    std::string picture;
    for (const Json& line : lines) {
        if (line.contains("begin")) {
            begun.push_back(line["begin"]);
        } else if (line.contains("step")) {
            ended.push_back(line["step"]);
            if (line["step"] == "editor") {
                picture = line["picture"];
            }
            EXPECT_EQ(line["status"], "ok") << line.dump();
            EXPECT_GE(line["seconds"].get<double>(), 0.0);
            EXPECT_EQ(begun.back(), ended.back()) << "each step ends before the next begins";
        }
    }
    EXPECT_EQ(begun, order) << output;
    EXPECT_EQ(ended, order) << output;
    EXPECT_TRUE(Warnings(lines).empty()) << output;

    std::vector<std::string> log = plugin.Log();
    auto saw = [&](const std::string& entry) { return Contains(log, entry); };
    EXPECT_TRUE(saw("time 120 bpm at sample 512, level 2")) << "a transport, in real time";
    EXPECT_TRUE(saw("note 144")) << "the note on";
    EXPECT_TRUE(saw("note 128")) << "the note off";
    EXPECT_TRUE(saw("editor open ok")) << "the editor's window, a child of ours";
    EXPECT_TRUE(saw("dispatch 71 null") && saw("dispatch 72 null")) << "start and stop processing";
    EXPECT_TRUE(saw("dispatch 24")) << "the chunk restored";

    // The editor's picture, in the dump folder: its size, and what it painted.
    EXPECT_EQ(picture.rfind(WideToUtf8(server.Dumps().Path()), 0), 0u) << picture;
    const Picture shot = ReadPicture(picture);
    EXPECT_EQ(shot.width, 200);
    EXPECT_EQ(shot.height, 120);
    EXPECT_EQ(shot.corner, GetSysColor(COLOR_HIGHLIGHT)) << "the editor's own colour";
    EXPECT_TRUE(shot.hasWhite) << "what the editor painted in WM_PAINT";
}

// A fault in any step ends the server with its dump, and the dump's note
// names the call that ran: the check's step, down to the audio block.
TEST(Check, AFaultInAStepIsACrashChargedToIt) {
    struct Case {
        const char* settings;
        const char* step;
    } cases[] = {
        {"faultOn=0\n", "effOpen"},
        {"faultOn=12\n", "effMainsChanged (on)"},
        {"process=crash\nprocessFaultBlock=3\n", "processReplacing (block 3)"},
        {"chunk=1\nfaultOn=24\n", "effSetChunk"},
        {"editor=1\nfaultOn=14\n", "effEditOpen"},
    };
    for (const Case& c : cases) {
        CPluginCopy plugin(L"fixture_plugin.dll", std::string("name=Faulty\n") + c.settings);
        CScanServer server;
        std::string output;
        EXPECT_EQ(server.ScanToExit(CheckRequest(plugin), &output), 9u) << c.settings;
        EXPECT_TRUE(ParseReport(output).complete) << "the description came before the check";
        DumpContents dump = OnlyDumpContents(server, c.settings);
        ASSERT_TRUE(dump.hasNote) << c.settings;
        EXPECT_STREQ(dump.note.step, c.step) << c.settings;
    }
}

// What the output and the state show is said in numbers, each finding true:
// what a plug-in declared (an endless tail), does by design (sound with no
// input) or cannot help (its own mapping's rounding, a meter) is a note of
// its step, not a warning; what a host would suffer stays a warning.
TEST(Check, OutputStateAndTailFindingsAreTrue) {
    struct Case {
        const char* settings;
        const char* warning;  // nullptr: none
        const char* step;     // a step whose status and note say more, or nullptr
        const char* note;     // "status: " and a part of its note
    } cases[] = {
        {"process=nan\nprocessFaultBlock=2\n", "NaN or infinite samples, the first in block 2",
         nullptr, nullptr},
        {"process=ring\n",
         "Its output never fell below -80 dB, the check's line for silence, in 4 s of silence "
         "after the input stopped (-12 dB at the end)",
         nullptr, nullptr},
        // Endless, as it says: a note, and a reverb's late fall below the line is silence.
        {"process=ring\ntail=2147483647\n", nullptr, "process",
         "; it declares an endless tail (effGetTailSize) and still sounded at -12 dB after 4 s "
         "of silence"},
        {"process=decay\ntail=2147483647\n", nullptr, "setup",
         "ok: 48000 Hz, 512 samples a "
         "block; latency 0 samples; tail "
         "endless"},
        // Below the line only 3.55 s after the input stopped, and under -80 dB at 4 s.
        {"process=decay\n", nullptr, "process",
         "ok: 384 blocks; peak -3 dB during the burst; sounded 3552 ms after the input stopped"},
        {"process=decay\ntail=1\n",
         "It reports no tail (effGetTailSize) but its output sounded for 3552 ms", nullptr,
         nullptr},
        // A generator sounds with no input; only a finite tail it declares makes that a fault.
        {"process=generate\n", nullptr, "process",
         "; it sounds with no input (-10 dB before the input began)"},
        {"process=generate\ntail=4800\n", "never fell below -80 dB", nullptr, nullptr},
        {"process=storm\n", "a denormal storm", nullptr, nullptr},
        // An echo 20 blocks (213 ms) after its input, against the tail it reports.
        {"process=echo\ntail=1\n",
         "reports no tail (effGetTailSize) but its output sounded for 213 ms", nullptr, nullptr},
        {"process=echo\ntail=2400\n",
         "reports a tail of 2400 samples (50 ms, effGetTailSize) but its output sounded for 213 "
         "ms",
         nullptr, nullptr},
        {"process=echo\ntail=48000\n", nullptr, nullptr, nullptr},
        {"process=echo\n", nullptr, nullptr, nullptr},  // a tail not said is no claim
        {"chunk=1\nstateDrift=1\n", "state read back different", nullptr, nullptr},
        {"params=4\nstateDrift=1\n", "4 of 4 parameters off by more than 0.01", nullptr, nullptr},
        // Its own mapping rounds a little: no lost state.
        {"params=4\nparamSkew.0=0.004\nparamSkew.1=-0.003\n", nullptr, "state", "ok: 4 parameters"},
        // One parameter lost, named; a meter that moves by itself is left out.
        {"params=4\nparamNames=Cutoff|Q|Mode|Level\nparamSkew.2=0.2\nparamMeter=3\n",
         "Its state read back different after it was restored into a new instance: 1 of 3 "
         "parameters off by more than 0.01, the most Mode (parameter 2: 0.500 saved, 0.700 read "
         "back)",
         "state", "ok: 4 parameters, 1 of them moving on their own"},
        {"params=0\n", nullptr, "state", "skipped: it keeps no state (no chunk and no parameters)"},
        // More channels than the check lays out: no call with too short a list.
        {"inputs=100\n", nullptr, "process",
         "skipped: it has 100 inputs and 2 outputs; the check lays out at most 64 a side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        CPluginCopy plugin(L"fixture_plugin.dll", c.settings);
        CScanServer server;
        const std::string output = server.Scan(CheckRequest(plugin));
        const std::vector<Json> lines = CheckLines(output);
        std::vector<std::string> warnings = Warnings(lines);
        EXPECT_EQ(StepStatuses(lines)["effClose"], "ok") << output;
        if (c.step) {
            StepFacts facts = Facts(lines);
            EXPECT_NE((facts.statuses[c.step] + ": " + facts.notes[c.step]).find(c.note),
                      std::string::npos)
                << facts.statuses[c.step] << ": " << facts.notes[c.step];
        }
        if (!c.warning) {
            EXPECT_TRUE(warnings.empty()) << output;
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << output;
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
}

// A step that never returns leaves its announcement and its call's as the
// last lines: the host knows which step, and which call in it, hangs.
TEST(Check, AHangLeavesItsStepAnnounced) {
    CPluginCopy plugin(L"fixture_plugin.dll", "hangOn=12\n");
    CScanServer server;
    ASSERT_TRUE(server.Process().Write(CheckRequest(plugin) + "\n"));
    std::string output;
    EXPECT_EQ(server.Process().ReadUntil("ready:\n", 3000, &output),
              CServerProcess::Read::kTimeout);
    std::vector<Json> lines = CheckLines(output);
    ASSERT_GE(lines.size(), 2u) << output;
    EXPECT_EQ(lines[lines.size() - 2], Json({{"begin", "effMainsChanged (on)"}})) << output;
    EXPECT_EQ(lines.back(), Json({{"call", "effMainsChanged (on)"}})) << output;
}

}  // namespace
