// The first-use check of a VST 3 class, asked for with the check suffix on a
// request for the class: its report first, then each step announced and
// reported, then the prompt; a fault in a step is a crash charged to the
// call into the module that ran.
#include <gtest/gtest.h>

#include <map>

#include "check_lines.h"
#include "editor_picture.h"
#include "foundation/host_text.h"
#include "protocol/wire.h"
#include "scan_support.h"

namespace {

constexpr char kEffectCid[] = "56534D3300000000000000000000000A";
constexpr char kSecondCid[] = "56534D3300000000000000000000000B";
constexpr char kControllerCid[] = "56534D3300000000000000000000000C";
// What the fixture's component keeps as its state.
const std::string kStateText = "fixture vst3 state of class 0";

const std::vector<std::string> kSteps = {"create",          "setup",
                                         "setActive (on)",  "setProcessing (on)",
                                         "process",         "setProcessing (off)",
                                         "setActive (off)", "controller",
                                         "state",           "editor",
                                         "release"};

// An effect that is its own edit controller.
std::string Effect(const std::string& more = "") {
    return std::string("class0.cid=") + kEffectCid + "\nclass0.singleComponent=1\n" + more;
}

std::string CheckRequest(const CPluginCopy& module, const char* cid = kEffectCid) {
    return module.Request() + wire::kMemberSeparator + cid + wire::kCheckSuffix;
}

// A healthy class goes through every step a host takes, in order, each
// announced before it ran and reported ok with what it found, whether it is
// its own edit controller or names a class of its own for it; the module saw
// each call, its state went into a second component, its editor painted a
// child of our window, and every object was released by the time the module
// was left. A plain request for the class has no check.
TEST(Vst3Check, AHealthyClassGoesThroughEveryStep) {
    struct Case {
        const char* what;
        std::string settings;
        const char* controller;  // its log lines' prefix
        std::vector<std::string> connected;
    } cases[] = {
        {"its own controller",
         Effect("class0.params=5\nclass0.editorWidth=300\n"
                "class0.editorHeight=180\n"),
         "controller 0 ",
         {"component 0 queryInterface IEditController ok"}},
        {"a controller of its own class",
         std::string("classes=2\nclass0.cid=") + kEffectCid +
             "\nclass0.controller=" + kControllerCid + "\nclass1.cid=" + kControllerCid +
             "\nclass1.category=Component Controller Class\nclass1.params=5\n"
             "class1.editorWidth=300\nclass1.editorHeight=180\n",
         "controller 1 ",
         {"controller 1 initialize", "component 0 connect", "controller 1 connect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPluginCopy module(L"fixture_vst3.vst3", c.settings, L"healthy.vst3");
        CScanServer server;
        const std::string plain =
            server.Scan(module.Request() + wire::kMemberSeparator + kEffectCid);
        EXPECT_TRUE(LinesStartingWith(plain, "check:").empty()) << plain;

        const std::string output = server.Scan(CheckRequest(module));
        ParsedReport report = ParseReport(output);
        EXPECT_TRUE(report.complete) << output;
        EXPECT_EQ(report.fields["cid"], kEffectCid);
        EXPECT_EQ(report.fields["error"], "");
        EXPECT_LT(output.rfind(">:"), output.find("check:")) << "the report comes first";

        std::vector<Json> lines = CheckLines(output);
        EXPECT_EQ(StepNames(lines, "begin"), kSteps) << output;
        EXPECT_EQ(StepNames(lines, "step"), kSteps) << output;
        std::string begun;
        for (const Json& line : lines) {
            if (line.contains("begin")) {
                begun = line["begin"];
            } else if (line.contains("step")) {
                EXPECT_EQ(line["step"], begun) << "each step ends before the next begins";
                EXPECT_EQ(line["status"], "ok") << line.dump();
                EXPECT_GE(line["seconds"].get<double>(), 0.0);
            }
        }
        EXPECT_TRUE(Warnings(lines).empty()) << output;
        const std::map<std::string, std::string> notes = {
            {"create", kEffectCid},
            {"setup",
             "48000 Hz, 32-bit, 512 samples a block; channels in 2, out 2; latency 0 "
             "samples"},
            {"setActive (on)", ""},
            {"setProcessing (on)", ""},
            {"process", "56 blocks; peak -6 dB during the burst"},
            {"setProcessing (off)", ""},
            {"setActive (off)", ""},
            {"controller", "5 parameters"},
            {"state", std::to_string(kStateText.size()) + " bytes"},
            {"editor", "300x180"},
            {"release", ""}};
        EXPECT_EQ(StepField(lines, "note"), notes);

        // The editor's picture, in the dump folder: its size, and what it painted.
        const std::string picture = StepField(lines, "picture")["editor"];
        EXPECT_EQ(picture.rfind(WideToUtf8(server.Dumps().Path()), 0), 0u) << picture;
        const Picture shot = ReadPicture(picture);
        EXPECT_EQ(shot.width, 300);
        EXPECT_EQ(shot.height, 180);
        EXPECT_EQ(shot.corner, GetSysColor(COLOR_HIGHLIGHT)) << "the editor's own colour";
        EXPECT_TRUE(shot.hasWhite) << "what the editor painted in WM_PAINT";

        DWORD code = 0xDEAD;
        server.Shutdown(&code);
        EXPECT_EQ(code, 0u);
        const std::vector<std::string> log = module.Log();
        const std::string size = std::to_string(kStateText.size());
        const std::string controller = c.controller;
        const std::string view = "view " + controller.substr(11);
        std::vector<std::string> calls = {"setBusArrangements 0 3 3",
                                          "setupProcessing 0 0 0 512 48000",
                                          "activateBus 0 0 0 0 1",
                                          "activateBus 0 0 1 0 1",
                                          "setActive 0 1",
                                          "setProcessing 0 1",
                                          "process 0 first block",
                                          "setProcessing 0 0",
                                          "setActive 0 0"};
        calls.insert(calls.end(), c.connected.begin(), c.connected.end());
        const std::vector<std::string> rest = {controller + "setComponentHandler set",
                                               controller + "getParameterCount 5",
                                               controller + "getParameterInfo 4",
                                               "getState 0 " + size,
                                               controller + "setComponentState " + size,
                                               "initialize 0",
                                               "setState 0 " + size,
                                               "getState 0 " + size,
                                               "release component 0",
                                               controller + "createView editor",
                                               view + "isPlatformTypeSupported HWND",
                                               view + "setFrame set",
                                               view + "getSize",
                                               view + "attached child",
                                               view + "painted",
                                               view + "removed",
                                               view + "setFrame none",
                                               "release " + view.substr(0, view.size() - 1),
                                               "terminate 0",
                                               "release component 0",
                                               "ExitDll"};
        calls.insert(calls.end(), rest.begin(), rest.end());
        EXPECT_TRUE(InOrder(log, calls)) << ::testing::PrintToString(log);
        for (const std::string& line : log) {
            EXPECT_EQ(line.find("still alive"), std::string::npos) << line;
        }
    }
}

// The buffers follow the buses (mono, side chains, none), and an instrument
// (an event input, or "Instrument" among its subcategories) is played a note.
TEST(Vst3Check, ProcessingFollowsTheBusesAndPlaysAnInstrumentANote) {
    struct Case {
        const char* settings;
        const char* setup;
        const char* process;
        std::vector<std::string> heard;
    } cases[] = {
        {"class0.audioInputs=2,1\nclass0.audioOutputs=1\n",
         "channels in 2+1, out 1",
         "56 blocks; peak -6 dB during the burst",
         {"setBusArrangements 0 3,80000 80000"}},
        {"class0.audioInputs=\nclass0.eventInputs=1\n",
         "channels in none, out 2",
         "peak -6 dB during the burst, a note played",
         {"activateBus 0 1 0 0 1", "note on 0 60", "note off 0 60"}},
        {"class0.audioInputs=\nclass0.subCategories=Instrument|Synth\n",
         "channels in none, out 2",
         "peak -6 dB during the burst, a note played",
         {"note on 0 60", "note off 0 60"}},
    };
    CScanServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        CPluginCopy module(L"fixture_vst3.vst3", Effect(c.settings), L"buses.vst3");
        const std::string output = server.Scan(CheckRequest(module));
        StepFacts facts = Facts(CheckLines(output));
        EXPECT_EQ(facts.statuses["setup"], "ok") << output;
        EXPECT_NE(facts.notes["setup"].find(c.setup), std::string::npos) << facts.notes["setup"];
        EXPECT_EQ(facts.statuses["process"], "ok") << output;
        EXPECT_NE(facts.notes["process"].find(c.process), std::string::npos)
            << facts.notes["process"];
        EXPECT_TRUE(Warnings(CheckLines(output)).empty()) << output;
        EXPECT_TRUE(InOrder(module.Log(), c.heard)) << ::testing::PrintToString(module.Log());
    }
}

// What the class lacks or refuses ends its steps without a crash: a step it
// gives no reason to is skipped, one that answered an error fails and the
// steps that needed it are skipped; it is still released in order.
TEST(Vst3Check, StepsItRefusesOrLacksAreFailedOrSkipped) {
    struct Case {
        std::string settings;
        std::map<std::string, std::string> notOk;  // step -> "status: note"
    } cases[] = {
        {Effect("class0.activeResult=80004005\n"),
         {{"setActive (on)", "failed: Its IComponent::setActive (on) answered 0x80004005"},
          {"setProcessing (on)", "skipped: it was not activated"},
          {"process", "skipped: it was not activated"},
          {"setProcessing (off)", "skipped: it was not activated"},
          {"setActive (off)", "skipped: it was not activated"}}},
        {Effect("class0.noProcessor=1\n"),
         {{"setup", "failed: It has no audio processor (IAudioProcessor)"},
          {"setActive (on)", "skipped: it has no audio processor"},
          {"setProcessing (on)", "skipped: it has no audio processor"},
          {"process", "skipped: it has no audio processor"},
          {"setProcessing (off)", "skipped: it has no audio processor"},
          {"setActive (off)", "skipped: it has no audio processor"}}},
        // No state is no fault; a state it cannot read back is.
        {Effect("class0.getStateResult=80004001\n"),
         {{"state",
           "skipped: it keeps no state (its getState answered kNotImplemented "
           "(0x80004001))"}}},
        {Effect("class0.setStateResult=80004005\n"),
         {{"state", "failed: It cannot read back the state it wrote (" +
                        std::to_string(kStateText.size()) +
                        " bytes): its setState answered kInternalError (0x80004005)"}}},
        {Effect("class0.editor=0\n"),
         {{"editor", "skipped: it makes no editor (createView answered no view)"}}},
        {std::string("class0.cid=") + kEffectCid + "\n",
         {{"controller", "skipped: it has no edit controller"},
          {"editor", "skipped: it has no edit controller"}}},
    };
    CScanServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        CPluginCopy module(L"fixture_vst3.vst3", c.settings, L"lacking.vst3");
        std::vector<Json> lines = CheckLines(server.Scan(CheckRequest(module)));
        EXPECT_EQ(StepNames(lines, "step"), kSteps);
        StepFacts facts = Facts(lines);
        for (const std::string& step : kSteps) {
            auto expected = c.notOk.find(step);
            const std::string got = facts.statuses[step] + ": " + facts.notes[step];
            if (expected != c.notOk.end()) {
                EXPECT_EQ(got, expected->second);
            } else {
                EXPECT_EQ(facts.statuses[step], "ok") << step << " " << got;
            }
        }
        EXPECT_TRUE(Contains(module.Log(), "release component 0"));
    }
    DWORD code = 0xDEAD;
    server.Shutdown(&code);
    EXPECT_EQ(code, 0u);
}

// A request for the module's classes one after another, or for the module,
// checks each class after every report went out; a request for one class
// checks that class alone.
TEST(Vst3Check, EachClassAskedForIsCheckedAfterTheReports) {
    CPluginCopy module(L"fixture_vst3.vst3",
                       std::string("classes=2\nclass0.cid=") + kEffectCid +
                           "\nclass0.singleComponent=1\nclass1.cid=" + kSecondCid +
                           "\nclass1.singleComponent=1\n",
                       L"two.vst3");
    CScanServer server;
    struct Case {
        std::string request;
        size_t reports;
        std::vector<std::string> checked;
    } cases[] = {
        {CheckRequest(module, kSecondCid), 1, {kSecondCid}},
        {CheckRequest(module, wire::kAllMembers), 2, {kEffectCid, kSecondCid}},
        {module.Request() + wire::kCheckSuffix, 1, {kEffectCid, kSecondCid}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string output = server.Scan(c.request);
        EXPECT_EQ(CheckedAfterReports(output, c.reports), c.checked) << output;
        std::vector<Json> lines = CheckLines(output);
        EXPECT_EQ(StepNames(lines, "step").size(), c.checked.size() * kSteps.size()) << output;
    }
}

// A fault in any step ends the server with its dump: the step is the last
// one announced, and the dump's note names the call that ran, down to the
// audio block.
TEST(Vst3Check, AFaultInAStepIsACrashChargedToItsCall) {
    struct Case {
        const char* settings;
        const char* step;
        const char* call;
    } cases[] = {
        {"faultIn=process\nprocessFaultBlock=3\n", "process", "IAudioProcessor::process (block 3)"},
        {"faultIn=setActive\n", "setActive (on)", "IComponent::setActive (on)"},
        {"faultIn=setState\n", "state", "IComponent::setState"},
        {"faultIn=createView\n", "editor", "IEditController::createView"},
        {"faultIn=attached\n", "editor", "IPlugView::attached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        CPluginCopy module(L"fixture_vst3.vst3", Effect(c.settings), L"faulty.vst3");
        CScanServer server;
        std::string output;
        EXPECT_EQ(server.ScanToExit(CheckRequest(module), &output), 9u) << output;
        EXPECT_TRUE(ParseReport(output).complete) << "the description came before the check";
        std::vector<Json> lines = CheckLines(output);
        std::vector<std::string> begun = StepNames(lines, "begin");
        ASSERT_FALSE(begun.empty()) << output;
        EXPECT_EQ(begun.back(), c.step) << output;
        EXPECT_EQ(StepNames(lines, "step").size(), begun.size() - 1) << "it never ended";
        DumpContents dump = OnlyDumpContents(server, c.settings);
        ASSERT_TRUE(dump.hasNote);
        EXPECT_EQ(dump.exception.code, 0xC0000005u);
        EXPECT_STREQ(dump.note.step, c.call);
    }
}

// What the output and the state show is said in numbers, and the check
// goes on to the end.
TEST(Vst3Check, OutputAndStateProblemsAreWarnings) {
    const std::string drifted = std::to_string(kStateText.size() + sizeof(" (drifted)") - 1);
    struct Case {
        const char* settings;
        std::string warning;
    } cases[] = {
        {"process=nan\nprocessFaultBlock=2\n", "NaN or infinite samples, the first in block 2"},
        {"process=ring\n", "never fell below -80 dB, the check's line for silence, in 4 s"},
        {"stateDrift=1\n", "state read back different after it was restored into a new instance (" +
                               drifted + " of " + std::to_string(kStateText.size()) + " bytes)"},
    };
    CScanServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        CPluginCopy module(L"fixture_vst3.vst3", Effect(c.settings), L"warned.vst3");
        std::vector<Json> lines = CheckLines(server.Scan(CheckRequest(module)));
        std::vector<std::string> warnings = Warnings(lines);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        EXPECT_EQ(StepStatuses(lines)["release"], "ok");
    }
}

// A call that never returns leaves its step's announcement and its own as
// the last lines: the host knows which step, and which call in it, hangs.
TEST(Vst3Check, AHangLeavesItsStepAndCallAnnounced) {
    CPluginCopy module(L"fixture_vst3.vst3", Effect("faultIn=setActive\nhang=sleep\n"),
                       L"hangs.vst3");
    CScanServer server;
    ASSERT_TRUE(server.Process().Write(CheckRequest(module) + "\n"));
    std::string output;
    EXPECT_EQ(server.Process().ReadUntil("ready:\n", 3000, &output),
              CServerProcess::Read::kTimeout);
    std::vector<Json> lines = CheckLines(output);
    ASSERT_GE(lines.size(), 2u) << output;
    EXPECT_EQ(lines[lines.size() - 2], Json({{"begin", "setActive (on)"}})) << output;
    EXPECT_EQ(lines.back(), Json({{"call", "IComponent::setActive (on)"}})) << output;
    EXPECT_TRUE(Contains(module.Log(), "hang setActive"));
}

}  // namespace
