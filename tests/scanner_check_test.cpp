// vessimar-scan --check end to end: each plug-in's first use, with a true
// verdict named by its step, the dump of a crash in it, the editor's
// picture, and the cache that keeps checks.
#include <gtest/gtest.h>

#include "scanner_support.h"
#include "test_support.h"

namespace {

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
