// vessimar-scan --check end to end: each plug-in's first use, with a true
// verdict named by its step, the dump of a crash in it, the editor's
// picture, and the cache that keeps checks.
#include <gtest/gtest.h>

#include "scanner_support.h"
#include "test_support.h"

namespace {

// Each step's "status: note", by name.
std::map<std::string, std::string> StepMap(const Json& steps) {
    std::map<std::string, std::string> map;
    for (const Json& step : steps) {
        map[step.value("name", "")] = step.value("status", "") + ": " + step.value("note", "");
    }
    return map;
}

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Every fault a first use meets, among healthy plug-ins, in one run: each
// plug-in's description stays "ok", and its check says how its first use
// ended and in which step, with its own dump or picture.
TEST(ScannerCheck, EachStepFaultGetsATrueVerdictNamedByItsStep) {
    CPluginFolder plugins;
    plugins.Add(L"Healthy.dll",
                "name=Healthy\nflags=256\neditor=1\nchunk=1\ninputs=0\noutputs=2\n");
    plugins.Add(L"Glitch.dll", "name=Glitch\nprocess=crash\nprocessFaultBlock=3\n");
    plugins.Add(L"Crusher.dll", "name=Crusher\nprocess=nan\n");
    plugins.Add(L"Drifter.dll", "name=Drifter\nchunk=1\nstateDrift=1\n");
    plugins.Add(L"Stuck.dll", "name=Stuck\nhangOn=71\n");
    plugins.Add(L"Nagging.dll",
                "name=Nagging\neditor=1\nhangOn=14\nhangKind=dialog\ndialogTitle=Activation\n");
    // Two CLAP plug-ins in one file, the second crashing in its third block:
    // each is checked in a request of its own, so the crash is its own.
    plugins.Add(L"Pair.clap", "plugins=2\nfaultIn=process\nfaultPlugin=1\n", L"fixture_clap.clap");
    CScratchFolder work;
    ScannerRun run = RunScanner(
        {L"--check", L"-j", L"2", L"--timeout", L"5", L"--dialog-wait", L"2", plugins.Path()}, work,
        300000);
    EXPECT_EQ(run.exitCode, 1u) << "checks that crashed, hung or stood at a dialog\n" << run.output;

    struct Case {
        const char* file;
        const char* verdict;
        const char* where;  // "" when it passed
    };
    const Case cases[] = {
        {"Healthy.dll", "passed", ""},
        {"Glitch.dll", "crashed", "while processing audio, block 3"},
        {"Crusher.dll", "warnings", ""},
        {"Drifter.dll", "warnings", ""},
        {"Stuck.dll", "hung", "when processing started"},
        {"Nagging.dll", "blocked", "when its editor opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Json& record = Record(run, c.file);
        EXPECT_EQ(record.value("status", ""), "ok") << "its description stands";
        ASSERT_TRUE(record.contains("check")) << record.dump();
        const Json& check = record["check"];
        EXPECT_EQ(check.value("verdict", ""), c.verdict) << check.dump();
        EXPECT_EQ(check.value("where", ""), c.where) << check.dump();
    }

    const Json& glitch = Record(run, "Glitch.dll")["check"];
    EXPECT_TRUE(IsFile(glitch.value("dumpPath", ""))) << glitch.dump();
    EXPECT_EQ(glitch["crash"].value("stage", ""), "processReplacing (block 3)");
    EXPECT_EQ(glitch["crash"].value("module", ""), "Glitch.dll") << "charged to the plug-in";
    EXPECT_NE(glitch.value("error", "").find("While processing audio, block 3: "),
              std::string::npos)
        << glitch.dump();

    const Json& crusher = Record(run, "Crusher.dll")["check"];
    ASSERT_EQ(crusher["warnings"].size(), 1u) << crusher.dump();
    EXPECT_NE(crusher["warnings"][0].get<std::string>().find("NaN"), std::string::npos);
    EXPECT_NE(Record(run, "Drifter.dll")["check"]["warnings"].dump().find("read back different"),
              std::string::npos);
    EXPECT_EQ(Record(run, "Nagging.dll")["check"]["dialog"].value("title", ""), "Activation");

    const Json& pair = Record(run, "Pair.clap");
    ASSERT_EQ(pair["members"].size(), 2u) << pair.dump();
    const Json& calm = pair["members"][0]["check"];
    const Json& broken = pair["members"][1]["check"];
    EXPECT_EQ(calm.value("verdict", ""), "passed") << calm.dump();
    EXPECT_TRUE(IsFile(calm.value("editorPicture", ""))) << calm.dump();
    EXPECT_EQ(broken.value("verdict", ""), "crashed") << broken.dump();
    EXPECT_EQ(broken.value("where", ""), "while processing audio, block 3");
    EXPECT_TRUE(IsFile(broken.value("dumpPath", ""))) << broken.dump();
    EXPECT_EQ(pair["members"][1].value("status", ""), "ok") << "its description stands";

    const Json& healthy = Record(run, "Healthy.dll")["check"];
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(PngSize(Utf8ToWide(healthy.value("editorPicture", "")), &width, &height))
        << healthy.dump();
    EXPECT_EQ(width, 200u);
    EXPECT_EQ(height, 120u);

    // The table's column and the words below the rows.
    EXPECT_NE(run.output.find(" CHECK "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("check: While processing audio, block 3: "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("First use checked for 8 plug-ins: 2 passed, 2 passed with "
                              "warnings, 1 stood at a dialog, 1 hung, 2 crashed"),
              std::string::npos)
        << run.output;
}

// Each class of a VST 3 module is checked in a request of its own after the
// module's listing: a crash in one class's check is that class's, told in
// the words of the call it crashed in, and the module's other class passes;
// a dialog in a call is told by the call the check had announced.
TEST(Vst3Check, TheScannerChecksEachClassInARequestOfItsOwn) {
    CPluginFolder plugins;
    plugins.Add(L"Pair.vst3",
                "classes=2\nclass0.singleComponent=1\nclass1.singleComponent=1\n"
                "faultIn=setState\nfaultClass=1\n",
                L"fixture_vst3.vst3");
    plugins.Add(L"Glitch.vst3", "class0.singleComponent=1\nfaultIn=process\nprocessFaultBlock=3\n",
                L"fixture_vst3.vst3");
    plugins.Add(
        L"Nagging.vst3",
        "class0.singleComponent=1\nfaultIn=setActive\nhang=dialog\ndialogTitle=Activation\n",
        L"fixture_vst3.vst3");
    CScratchFolder work;
    ScannerRun run = RunScanner(
        {L"--check", L"--timeout", L"5", L"--dialog-wait", L"2", plugins.Path()}, work, 120000);
    EXPECT_EQ(run.exitCode, 1u) << "checks that crashed or stood at a dialog\n" << run.output;

    struct Case {
        const char* file;
        size_t member;
        const char* verdict;
        const char* where;
        const char* stage;  // the call the dump's note names; "" when it passed
    } cases[] = {
        {"Pair.vst3", 0, "passed", "", ""},
        {"Pair.vst3", 1, "crashed", "while its state was restored", "IComponent::setState"},
        {"Glitch.vst3", 0, "crashed", "while processing audio, block 3",
         "IAudioProcessor::process (block 3)"},
        {"Nagging.vst3", 0, "blocked", "when it was activated", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.member));
        const Json& members = Record(run, c.file)["members"];
        ASSERT_GT(members.size(), c.member) << members.dump();
        const Json& member = members[c.member];
        EXPECT_EQ(member.value("status", ""), "ok") << "its description stands";
        ASSERT_TRUE(member.contains("check")) << member.dump();
        const Json& check = member["check"];
        EXPECT_EQ(check.value("verdict", ""), c.verdict) << check.dump();
        EXPECT_EQ(check.value("where", ""), c.where) << check.dump();
        if (*c.stage) {
            EXPECT_EQ(check["crash"].value("stage", ""), c.stage) << check.dump();
            EXPECT_TRUE(IsFile(check.value("dumpPath", ""))) << check.dump();
        } else if (*c.where) {
            EXPECT_EQ(check["dialog"].value("title", ""), "Activation") << check.dump();
        } else {
            EXPECT_TRUE(IsFile(check.value("editorPicture", ""))) << check.dump();
        }
    }
}

// The deeper tests after the first use: each fault its true verdict, named
// by its test and the set-up it met the fault at; a healthy plug-in passes
// every test; a format the tests do not reach yet says so; the same seed
// gives the same run, and --only runs what it names.
TEST(ScannerCheck, TheDeeperTestsGiveEachFaultItsVerdict) {
    CPluginFolder plugins;
    plugins.Add(L"Healthy.dll", "name=Healthy\nparams=2\n");
    plugins.Add(L"Crash96.dll",
                "name=Crash96\nprocess=crash\nprocessFaultRate=96000\nprocessFaultFrames=1\n"
                "processFaultBlock=1\n");
    plugins.Add(L"Skipper.dll", "name=Skipper\nprocess=skipChannel\n");
    plugins.Add(L"Overrun.dll", "name=Overrun\nprocess=overrun\n");
    plugins.Add(L"Clobber.dll", "name=Clobber\nprocess=clobber\n");
    plugins.Add(L"Pair.clap", "plugins=1\n", L"fixture_clap.clap");
    plugins.Add(L"ClapSkipper.clap", "plugins=1\nprocess=skipChannel\n", L"fixture_clap.clap");
    plugins.Add(L"ClapCrash96.clap",
                "plugins=1\nfaultIn=process\nprocessFaultRate=96000\nprocessFaultFrames=1\n"
                "processFaultBlock=1\n",
                L"fixture_clap.clap");
    plugins.Add(L"Chunky.dll", "name=Chunky\nchunk=1\n");
    plugins.Add(L"StateCrash.dll", "name=StateCrash\nchunk=1\nstateFault=random\n");
    plugins.Add(L"ClapTaker.clap", "plugins=1\nstateTakesAnything=1\n", L"fixture_clap.clap");
    plugins.Add(L"ClapOnce.clap", "plugins=1\nstateRead=once\n", L"fixture_clap.clap");
    plugins.Add(L"Effect.vst3", "class0.singleComponent=1\n", L"fixture_vst3.vst3");
    plugins.Add(L"Vst3Clobber.vst3", "class0.singleComponent=1\nprocess=clobber\n",
                L"fixture_vst3.vst3");
    plugins.Add(L"Vst3Flags.vst3", "class0.singleComponent=1\nprocess=falseFlags\n",
                L"fixture_vst3.vst3");
    plugins.Add(L"ClapFlags.clap", "plugins=1\nprocess=falseFlags\n", L"fixture_clap.clap");
    plugins.Add(L"Vst3Crash96.vst3",
                "class0.singleComponent=1\nfaultIn=process\nprocessFaultRate=96000\n"
                "processFaultFrames=1\nprocessFaultBlock=1\n",
                L"fixture_vst3.vst3");
    CScratchFolder work;
    auto run = [&](std::vector<std::wstring> more) {
        std::vector<std::wstring> args = {L"--check", L"full", L"--seed",    L"7",
                                          L"-j",      L"2",    L"--timeout", L"10"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(plugins.Path());
        return RunScanner(args, work, 300000);
    };
    const ScannerRun first = run({});
    EXPECT_EQ(first.exitCode, 1u) << first.output;
    EXPECT_NE(first.output.find("Deeper check with seed 7 (--seed 7 replays it)"),
              std::string::npos)
        << first.output;
    struct Case {
        const char* file;
        const char* verdict;
        const char* where;
        const char* error;  // a part of it
    } cases[] = {
        {"Healthy.dll", "passed", "", ""},
        {"Crash96.dll", "crashed",
         "while tested across sample rates and block sizes (96000 Hz, 1 sample a block, block 1)",
         "The plug-in crashed the scan server: access violation writing 0x0 in Crash96.dll"},
        // A write one sample past the block meets the guard page at once.
        {"Overrun.dll", "crashed",
         "while tested across sample rates and block sizes (44100 Hz, 1 sample a block, block 1)",
         "access violation writing"},
        {"Skipper.dll", "failed", "while its buffers were tested",
         "While its buffers were tested: It left 480 of the 480 samples of its output 2 unwritten "
         "(block 1): a host plays whatever its buffer held"},
        {"Clobber.dll", "failed", "while its buffers were tested",
         "It wrote into its input 1 while processing out of place (block 1)"},
        {"Chunky.dll", "passed", "", ""},
        {"StateCrash.dll", "crashed", "while it was given states to load (1 MB of random bytes)",
         "The plug-in crashed the scan server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Json& check = Record(first, c.file)["check"];
        EXPECT_EQ(check.value("verdict", ""), c.verdict) << check.dump();
        EXPECT_EQ(check.value("where", ""), c.where) << check.dump();
        EXPECT_NE(check.value("error", "").find(c.error), std::string::npos) << check.dump();
    }
    const std::map<std::string, std::string> healthy =
        StepMap(Record(first, "Healthy.dll")["check"]["steps"]);
    EXPECT_EQ(healthy.at("setups"),
              "ok: 42 set-ups: 6 sample rates from 22050 to 192000 Hz, blocks of 1 to 4096 "
              "samples and of random sizes, in place and out of place; seed 7");
    EXPECT_EQ(healthy.at("buffers").substr(0, 24), "ok: 8 blocks of 480 samp");
    // The same tests reach a CLAP plug-in through its ports.
    const Json& clap = Record(first, "Pair.clap")["members"][0]["check"];
    EXPECT_EQ(clap.value("verdict", ""), "passed") << clap.dump();
    EXPECT_EQ(StepMap(clap["steps"]).at("setups").substr(0, 18), "ok: 42 set-ups: 6 ");
    const Json& clapSkipper = Record(first, "ClapSkipper.clap")["members"][0]["check"];
    EXPECT_EQ(clapSkipper.value("error", ""),
              "While its buffers were tested: It left 480 of the 480 samples of its output 2 "
              "unwritten (block 1): a host plays whatever its buffer held");
    const Json& clapCrash = Record(first, "ClapCrash96.clap")["members"][0]["check"];
    EXPECT_EQ(clapCrash.value("verdict", ""), "crashed") << clapCrash.dump();
    EXPECT_EQ(clapCrash.value("where", ""),
              "while tested across sample rates and block sizes (96000 Hz, 1 sample a block, "
              "block 1)");

    // A state that is no state: VST 2 tells nothing of what it took, a
    // fixture of the other formats refuses what is not its own, and one that
    // takes anything is warned of.
    EXPECT_EQ(healthy.at("state-load"), "skipped: it keeps no state a host saves as bytes");
    EXPECT_EQ(StepMap(Record(first, "Chunky.dll")["check"]["steps"]).at("state-load"),
              "ok: its own state (15 bytes) restored into a new instance; an empty state and 1 MB "
              "of random bytes given without a crash (the format tells nothing of what it took); "
              "seed 7");
    EXPECT_EQ(StepMap(clap["steps"]).at("state-load"),
              "ok: its own state (31 bytes) restored into a new instance, and into another 7 bytes "
              "a read; an empty state and 1 MB of random bytes given, 2 of them refused; seed 7");
    // One that reads as if a read always gave all it asked for.
    const Json& once = Record(first, "ClapOnce.clap")["members"][0]["check"];
    EXPECT_EQ(once["warnings"],
              Json::array({"It refused its own state when it came 7 bytes a read, as a host's "
                           "stream may give it: it reads as if each read gave all it asked for, "
                           "and a project restored by such a host loses its sound"}))
        << once.dump();
    const Json& taker = Record(first, "ClapTaker.clap")["members"][0]["check"];
    EXPECT_EQ(taker.value("verdict", ""), "warnings") << taker.dump();
    EXPECT_EQ(taker["warnings"],
              Json::array({"It took an empty state (0 bytes) as its state without a word: a host "
                           "restoring a damaged project would not know it lost the sound",
                           "It took 1 MB of random bytes as its state without a word: a host "
                           "restoring a damaged project would not know it lost the sound"}));

    // And a VST 3 class through its buses.
    const Json& vst3 = Record(first, "Effect.vst3")["members"][0]["check"];
    EXPECT_EQ(vst3.value("verdict", ""), "passed") << vst3.dump();
    EXPECT_EQ(StepMap(vst3["steps"]).at("buffers").substr(0, 24), "ok: 8 blocks of 480 samp");
    EXPECT_EQ(Record(first, "Vst3Clobber.vst3")["members"][0]["check"].value("error", ""),
              "While its buffers were tested: It wrote into its input 1 while processing out of "
              "place (block 1): a host that passes the same input on hears it changed");
    // Outputs flagged as needing no reading must be so: silent for VST 3,
    // one value throughout for CLAP.
    EXPECT_EQ(
        Record(first, "Vst3Flags.vst3")["members"][0]["check"]
            .value("error", "")
            .find("While its buffers were tested: Its output 1 was flagged silent (silenceFlags) "
                  "in block 1, yet sample 1 is "),
        0u)
        << Record(first, "Vst3Flags.vst3").dump();
    EXPECT_EQ(Record(first, "ClapFlags.clap")["members"][0]["check"]
                  .value("error", "")
                  .find("While its buffers were tested: Its output 1 was flagged constant "
                        "(constant_mask) in block 1, yet sample 2 is "),
              0u)
        << Record(first, "ClapFlags.clap").dump();
    EXPECT_EQ(Record(first, "Vst3Crash96.vst3")["members"][0]["check"].value("where", ""),
              "while tested across sample rates and block sizes (96000 Hz, 1 sample a block, "
              "block 1)");

    const ScannerRun again = run({L"--only", L"setups"});
    EXPECT_EQ(Record(again, "Crash96.dll")["check"]["where"],
              Record(first, "Crash96.dll")["check"]["where"]);
    EXPECT_EQ(Record(again, "Skipper.dll")["check"].value("verdict", ""), "passed")
        << "the buffers test was not asked for";
    EXPECT_EQ(StepMap(Record(again, "Healthy.dll")["check"]["steps"]).count("buffers"), 0u);
}

// A file's check, or for a VST 3 or CLAP file (member) its first plug-in's.
const Json& CheckOf(const ScannerRun& run, const std::string& file, bool member) {
    const Json& record = Record(run, file);
    return member ? record["members"][0]["check"] : record["check"];
}

// A plug-in and the warnings one deeper test gives it: each the start of
// one, in order; none, and it passes.
struct WarningCase {
    const wchar_t* file;
    const char* settings;
    const wchar_t* fixture;  // null: the VST 2 fixture
    std::vector<const char*> warnings;
};

// Runs only that test over the cases at -j 2 and holds each to its
// warnings, and its step's note to how it begins.
void ExpectWarningsOf(const wchar_t* test, const std::vector<WarningCase>& cases,
                      const std::string& noteStart) {
    CPluginFolder plugins;
    for (const WarningCase& c : cases) {
        plugins.Add(c.file, c.settings, c.fixture ? c.fixture : L"fixture_plugin.dll");
    }
    CScratchFolder work;
    const ScannerRun run = RunScanner(
        {L"--check", L"full", L"--only", test, L"-j", L"2", plugins.Path()}, work, 300000);
    for (const WarningCase& c : cases) {
        const std::string file = Utf8(c.file);
        SCOPED_TRACE(file);
        const Json& check = CheckOf(run, file, c.fixture != nullptr);
        EXPECT_EQ(check.value("verdict", ""), c.warnings.empty() ? "passed" : "warnings")
            << check.dump();
        ASSERT_EQ(check["warnings"].size(), c.warnings.size()) << check.dump();
        for (size_t i = 0; i < c.warnings.size(); ++i) {
            EXPECT_EQ(check["warnings"][i].get<std::string>().find(c.warnings[i]), 0u)
                << check.dump();
        }
        EXPECT_EQ(StepMap(check["steps"]).at(Utf8(test)).rfind(noteStart, 0), 0u) << check.dump();
    }
}

// The parameter tests in all three formats: facts a host cannot use, a
// value that breaks the sound, defaults and texts that do not hold, and
// edits from a second thread that crash or never return; each its verdict,
// in words that name the parameter. Healthy plug-ins pass both tests.
TEST(ScannerCheck, TheParameterTestsNameWhatBreaks) {
    CPluginFolder plugins;
    struct Case {
        const wchar_t* file;
        const char* settings;
        const wchar_t* fixture;  // null: the VST 2 fixture
        const char* verdict;
        const char* where;
        const char* said;  // a part of the error, or of the first warning
    } cases[] = {
        {L"Healthy.dll", "params=2\n", nullptr, "passed", "", ""},
        {L"HealthyFx.vst3", "class0.singleComponent=1\n", L"fixture_vst3.vst3", "passed", "", ""},
        {L"HealthyClap.clap", "plugins=1\n", L"fixture_clap.clap", "passed", "", ""},
        {L"Extreme.dll", "params=2\nparamNames=Drive|Tone\nparamFault=extreme\n", nullptr, "failed",
         "while its parameters were tested",
         "While its parameters were tested: With parameter 1 (Drive) at its maximum (block 2), "
         "its output held 960 NaN or infinite samples"},
        {L"ExtremeFx.vst3", "class0.singleComponent=1\nparamFault=extreme\n", L"fixture_vst3.vst3",
         "failed", "while its parameters were tested",
         "With parameter 1 (Parameter 1) at its maximum (block 2)"},
        {L"ExtremeClap.clap", "plugins=1\nparamFault=extreme\n", L"fixture_clap.clap", "failed",
         "while its parameters were tested",
         "With parameter 1 (Parameter 1) at its maximum (block 2)"},
        {L"Backwards.clap", "plugins=1\nparamRange=backwards\n", L"fixture_clap.clap", "failed",
         "while its parameters were tested",
         "Of its 3 parameters, 3 have facts a host cannot use; the first, parameter 1 (Parameter "
         "1): its range runs backwards, from 1 to 0"},
        {L"Default.vst3", "class0.singleComponent=1\nparamDefault=0.25\n", L"fixture_vst3.vst3",
         "warnings", "",
         "3 of its parameters do not start at the default they declare, the first parameter 1 "
         "(Parameter 1) (declared 0.25, starts at 0.5)"},
        {L"Text.clap", "plugins=1\nparamText=off\n", L"fixture_clap.clap", "warnings", "",
         "12 of its values read back from their own text as another value (parameter 1 "
         "(Parameter 1) at 0 shows \"0.00\", which it reads back as 0.25)"},
        {L"Thread.dll", "params=2\nparamFault=thread\n", nullptr, "crashed",
         "while another thread edited its parameters as it processed",
         "The plug-in crashed the scan server: access violation"},
        {L"ThreadClap.clap", "plugins=1\nparamFault=thread\n", L"fixture_clap.clap", "crashed",
         "while another thread edited its parameters as it processed", "access violation"},
        {L"Deadlock.vst3", "class0.singleComponent=1\nparamFault=deadlock\n", L"fixture_vst3.vst3",
         "failed", "while another thread edited its parameters as it processed",
         "An edit of its parameters from another thread did not return within 5 s while it "
         "processed: a deadlock"},
    };
    for (const Case& c : cases) {
        plugins.Add(c.file, c.settings, c.fixture ? c.fixture : L"fixture_plugin.dll");
    }
    CScratchFolder work;
    const ScannerRun run =
        RunScanner({L"--check", L"full", L"--seed", L"3", L"--only", L"parameters,parameter-thread",
                    L"-j", L"2", L"--timeout", L"20", plugins.Path()},
                   work, 300000);
    for (const Case& c : cases) {
        const std::string file = Utf8(c.file);
        SCOPED_TRACE(file);
        const Json& check = CheckOf(run, file, c.fixture != nullptr);
        EXPECT_EQ(check.value("verdict", ""), c.verdict) << check.dump();
        EXPECT_EQ(check.value("where", ""), c.where) << check.dump();
        const std::string said = check.contains("warnings") && !check["warnings"].empty()
                                     ? check["warnings"][0].get<std::string>()
                                     : check.value("error", "");
        EXPECT_NE(said.find(c.said), std::string::npos) << check.dump();
    }
    const std::map<std::string, std::string> healthy =
        StepMap(Record(run, "Healthy.dll")["check"]["steps"]);
    EXPECT_EQ(healthy.at("parameters"),
              "ok: 2 parameters with sound facts; 8 values shown as text and 0 read back; 2 swept "
              "to both ends while processing; 267 changes at their samples, every 1000, 100 and 10 "
              "samples; seed 3");
    EXPECT_EQ(healthy.at("parameter-thread").substr(0, 7), "ok: 200")
        << healthy.at("parameter-thread");
    const std::map<std::string, std::string> clap =
        StepMap(Record(run, "HealthyClap.clap")["members"][0]["check"]["steps"]);
    EXPECT_EQ(clap.at("parameters").substr(0, 70),
              "ok: 3 parameters with sound facts; 12 values shown as text and 12 read")
        << clap.at("parameters");
}

// The realtime test in all three formats: each kind of call a real-time
// thread must not make is named with the function, the module it came
// from and the block; a plug-in that makes none passes.
TEST(ScannerCheck, TheRealtimeTestNamesTheCallsAudioMustNotMake) {
    ExpectWarningsOf(
        L"realtime",
        {
            {L"Quiet.dll", "name=Quiet\n", nullptr, {}},
            {L"QuietFx.vst3", "class0.singleComponent=1\n", L"fixture_vst3.vst3", {}},
            {L"QuietClap.clap", "plugins=1\n", L"fixture_clap.clap", {}},
            {L"Alloc.dll",
             "name=Alloc\nprocess=allocate\n",
             nullptr,
             {"process allocated or freed memory 6 times in block 1, the first through malloc from "
              "msvcrt.dll, and did so in 50 of 50 blocks: on a host's audio thread that can wait "
              "on the system, and the sound drops out"}},
            {L"Wait.clap",
             "plugins=1\nprocess=wait\n",
             L"fixture_clap.clap",
             {"process waited or took a lock 1 time in block 1, the first through "
              "WaitForSingleObject from KERNEL32.dll, and did so in 50 of 50 blocks"}},
            {L"File.vst3",
             "class0.singleComponent=1\nprocess=file\n",
             L"fixture_vst3.vst3",
             {"process allocated or freed memory",
              "process reached for a file or the registry 1 time in block 1, the first through "
              "CreateFileA"}},
        },
        "ok: 50 blocks watched");
}

// Where a plug-in takes 64-bit samples, the set-ups run with them too, in
// all three formats, and output only they spoil fails the test.
TEST(ScannerCheck, SixtyFourBitSamplesAreTestedWhereTaken) {
    CPluginFolder plugins;
    struct Case {
        const wchar_t* file;
        const char* settings;
        const wchar_t* fixture;  // null: the VST 2 fixture
        const char* error;       // empty: it passes, 64-bit set-ups and all
    } cases[] = {
        {L"Doubles.dll", "name=Doubles\ndoubles=1\n", nullptr, ""},
        {L"DoublesFx.vst3", "class0.singleComponent=1\ndoubles=1\n", L"fixture_vst3.vst3", ""},
        {L"DoublesClap.clap", "plugins=1\ndoubles=1\n", L"fixture_clap.clap", ""},
        {L"NanDoubles.dll", "name=NanDoubles\ndoubles=1\ndoubleFault=nan\n", nullptr,
         "While tested across sample rates and block sizes: At 48000 Hz, 64-bit samples, 2027 "
         "samples a block, out of place, block 1: its output held 4054 NaN or infinite and 0 "
         "subnormal samples"},
        {L"NanDoublesFx.vst3", "class0.singleComponent=1\ndoubles=1\ndoubleFault=nan\n",
         L"fixture_vst3.vst3", "At 48000 Hz, 64-bit samples, 2027 samples a block"},
        {L"NanDoublesClap.clap", "plugins=1\ndoubles=1\ndoubleFault=nan\n", L"fixture_clap.clap",
         "At 48000 Hz, 64-bit samples, 2027 samples a block"},
    };
    for (const Case& c : cases) {
        plugins.Add(c.file, c.settings, c.fixture ? c.fixture : L"fixture_plugin.dll");
    }
    CScratchFolder work;
    const ScannerRun run = RunScanner(
        {L"--check", L"full", L"--only", L"setups", L"-j", L"2", plugins.Path()}, work, 300000);
    for (const Case& c : cases) {
        const std::string file = Utf8(c.file);
        SCOPED_TRACE(file);
        const Json& check = CheckOf(run, file, c.fixture != nullptr);
        const std::string setups = StepMap(check["steps"]).at("setups");
        if (std::string(c.error).empty()) {
            EXPECT_EQ(check.value("verdict", ""), "passed") << check.dump();
            EXPECT_NE(setups.find("42 set-ups"), std::string::npos) << setups;
            EXPECT_NE(setups.find(", 4 more with 64-bit samples;"), std::string::npos) << setups;
        } else {
            EXPECT_EQ(check.value("verdict", ""), "failed") << check.dump();
            EXPECT_NE(check.value("error", "").find(c.error), std::string::npos) << check.dump();
        }
    }
}

// The programs a host lists are switched through while it processes: VST 2's,
// and the steps of a VST 3 program-change parameter; CLAP has none.
TEST(ScannerCheck, TheProgramsTestSwitchesThroughEveryProgram) {
    CPluginFolder plugins;
    struct Case {
        const wchar_t* file;
        const char* settings;
        const wchar_t* fixture;  // null: the VST 2 fixture
        const char* verdict;
        const char* step;  // the programs step as reported (its start)
        const char* more;  // the warning, or where a crash was
    } cases[] = {
        {L"Programs.dll", "name=Programs\nprograms=4\n", nullptr, "passed",
         "ok: 4 of its 4 programs switched through while it processed, the first (Program 1) "
         "again at the end; 0 unnamed",
         ""},
        {L"ProgramsFx.vst3", "class0.singleComponent=1\nprograms=5\n", L"fixture_vst3.vst3",
         "passed",
         "ok: 5 of its 5 programs switched through while it processed, the first (0.00) again "
         "at the end; 0 unnamed",
         ""},
        {L"Clap.clap", "plugins=1\n", L"fixture_clap.clap", "passed",
         "skipped: a CLAP plug-in's presets are files a host finds through the plug-in's preset "
         "discovery and loads, which this test does not do",
         ""},
        {L"Stray.dll", "name=Stray\nprograms=3\nprogramStray=1\n", nullptr, "warnings",
         "ok: 3 of its 3 programs",
         "Switched to program 2, it said it was at another: a host's program list would show "
         "the wrong one"},
        {L"ProgramCrash.dll", "name=ProgramCrash\nprograms=3\nfaultOn=2\n", nullptr, "crashed",
         "crashed", "while its programs were switched through (program 1)"},
    };
    for (const Case& c : cases) {
        plugins.Add(c.file, c.settings, c.fixture ? c.fixture : L"fixture_plugin.dll");
    }
    CScratchFolder work;
    const ScannerRun run = RunScanner(
        {L"--check", L"full", L"--only", L"programs", L"-j", L"2", plugins.Path()}, work, 300000);
    for (const Case& c : cases) {
        const std::string file = Utf8(c.file);
        SCOPED_TRACE(file);
        const Json& check = CheckOf(run, file, c.fixture != nullptr);
        EXPECT_EQ(check.value("verdict", ""), c.verdict) << check.dump();
        EXPECT_EQ(StepMap(check["steps"]).at("programs").find(c.step), 0u) << check.dump();
        if (std::string(c.verdict) == "warnings") {
            EXPECT_EQ(check["warnings"], Json::array({c.more})) << check.dump();
        } else if (std::string(c.verdict) == "crashed") {
            EXPECT_EQ(check.value("where", ""), c.more) << check.dump();
        }
    }
}

// The host-contract test in all three formats: audio on a thread of ours
// beside the scan thread as the host's main one; each call a plug-in makes
// back to its host on a thread or in a state its format forbids is a
// warning naming it, how often and from which block.
TEST(ScannerCheck, TheHostContractTestNamesCallsFromTheWrongThread) {
    ExpectWarningsOf(
        L"host-contract",
        {
            {L"Polite.dll", "name=Polite\n", nullptr, {}},
            {L"PoliteFx.vst3", "class0.singleComponent=1\n", L"fixture_vst3.vst3", {}},
            {L"PoliteClap.clap", "plugins=1\n", L"fixture_clap.clap", {}},
            {L"Calls.dll",
             "name=Calls\nprocess=hostCall\n",
             nullptr,
             {"It called audioMasterIdle from the audio thread (100 times, the first in block 1): "
              "a host does not take that call while it processes audio",
              "It called audioMasterSizeWindow from the audio thread (100 times, the first in "
              "block 1)"}},
            {L"CallsFx.vst3",
             "class0.singleComponent=1\nprocess=hostCall\n",
             L"fixture_vst3.vst3",
             {"It called IComponentHandler::performEdit from the audio thread (100 times, the "
              "first in block 1)",
              "It called IComponentHandler::restartComponent from the audio thread (100 times"}},
            {L"CallsClap.clap",
             "plugins=1\nprocess=hostCall\n",
             L"fixture_clap.clap",
             {"It called clap_host_params.rescan from the audio thread (100 times, the first in "
              "block 1)",
              "It called clap_host_params.rescan (all) while it was active (100 times, the first "
              "in block 1): its format allows that call only while it is deactivated",
              "It called clap_host_state.mark_dirty from the audio thread",
              "It called clap_host_latency.changed from the audio thread",
              "It called clap_host_latency.changed while it was active"}},
            {L"Worker.clap",
             "plugins=1\nhostCall=thread\n",
             L"fixture_clap.clap",
             {"It called clap_host_state.mark_dirty from a thread of its own (1 time, the first "
              "before any block): a host takes that call on its main thread only"}},
        },
        "ok: 100 blocks processed on");
}

// The editor test in all three formats: opened and closed twice, resized
// where it can be, opened while audio runs on another thread and once
// switched off; an editor that crashes on its second opening, or while
// another thread processes, is a crash in that test.
TEST(ScannerCheck, TheEditorTestOpensItAsAHostDoes) {
    CPluginFolder plugins;
    struct Case {
        const wchar_t* file;
        const char* settings;
        const wchar_t* fixture;  // null: the VST 2 fixture
        const char* verdict;
        const char* step;  // how the editor-use step begins
    } cases[] = {
        {L"Editor.dll", "name=Editor\neditor=1\n", nullptr, "passed",
         "ok: opened and closed twice, while "},
        {L"EditorFx.vst3", "class0.singleComponent=1\neditorResize=1\n", L"fixture_vst3.vst3",
         "passed", "ok: opened and closed twice, while "},
        {L"EditorClap.clap", "plugins=1\n", L"fixture_clap.clap", "passed",
         "ok: opened and closed twice, while "},
        {L"NoEditor.dll", "name=NoEditor\n", nullptr, "passed", "skipped: it has no editor"},
        {L"Second.dll", "name=Second\neditor=1\neditorFault=second\n", nullptr, "crashed",
         "crashed"},
        {L"AudioFx.vst3", "class0.singleComponent=1\neditorFault=audio\n", L"fixture_vst3.vst3",
         "crashed", "crashed"},
        {L"AudioClap.clap", "plugins=1\neditorFault=audio\n", L"fixture_clap.clap", "crashed",
         "crashed"},
    };
    for (const Case& c : cases) {
        plugins.Add(c.file, c.settings, c.fixture ? c.fixture : L"fixture_plugin.dll");
    }
    CScratchFolder work;
    const ScannerRun run = RunScanner(
        {L"--check", L"full", L"--only", L"editor-use", L"-j", L"2", plugins.Path()}, work, 300000);
    for (const Case& c : cases) {
        const std::string file = Utf8(c.file);
        SCOPED_TRACE(file);
        const Json& check = CheckOf(run, file, c.fixture != nullptr);
        EXPECT_EQ(check.value("verdict", ""), c.verdict) << check.dump();
        const std::map<std::string, std::string> steps = StepMap(check["steps"]);
        ASSERT_TRUE(steps.count("editor-use")) << check.dump();
        EXPECT_EQ(steps.at("editor-use").rfind(c.step, 0), 0u) << steps.at("editor-use");
    }
    const auto stepOf = [&](const char* file, bool member) {
        return StepMap(CheckOf(run, file, member)["steps"]).at("editor-use");
    };
    EXPECT_NE(
        stepOf("EditorFx.vst3", true).find("; resized from 320x200 to 360x230 (asked 360x230)"),
        std::string::npos);
    EXPECT_NE(stepOf("Editor.dll", false).find("; it cannot be resized"), std::string::npos);
}

// A plain scan has no check; a cached record without one is scanned again
// when a check is asked for, and a check once made is kept by the cache,
// by runs with --check and without.
TEST(ScannerCheck, TheCacheKeepsChecksAndChecksWhatItLacks) {
    CPluginFolder plugins;
    plugins.Add(L"Healthy.dll", "name=Healthy\n");
    CScratchFolder work;
    const std::wstring cache = work.Path() + L"\\cache.json";
    ScannerRun plain = RunScanner({L"--cache", cache, plugins.Path()}, work);
    EXPECT_FALSE(Record(plain, "Healthy.dll").contains("check"));
    EXPECT_EQ(plain.output.find(" CHECK "), std::string::npos) << plain.output;

    ScannerRun checked = RunScanner({L"--check", L"--cache", cache, plugins.Path()}, work);
    EXPECT_FALSE(Record(checked, "Healthy.dll").value("cached", false)) << "checked now";
    EXPECT_EQ(Record(checked, "Healthy.dll")["check"].value("verdict", ""), "passed");
    EXPECT_EQ(checked.exitCode, 0u) << "a check that passed is no failure\n" << checked.output;

    for (bool check : {true, false}) {
        std::vector<std::wstring> args = {L"--cache", cache, plugins.Path()};
        if (check) {
            args.insert(args.begin(), L"--check");
        }
        ScannerRun again = RunScanner(args, work);
        const Json& record = Record(again, "Healthy.dll");
        EXPECT_TRUE(record.value("cached", false)) << check;
        EXPECT_EQ(record["check"], Record(checked, "Healthy.dll")["check"]) << check;
    }
}

}  // namespace
