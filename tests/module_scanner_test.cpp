// vessimar-scan on a library of all three formats under Wine: VST 2 DLLs,
// VST 3 modules (single files and bundles) and CLAP files, every class and
// plug-in inside a file a member with its own verdict.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "client/dump_reader.h"
#include "foundation/host_text.h"
#include "scanner_support.h"

namespace {

constexpr char kEffectCid[] = "56534D3300000000000000000000000A";
constexpr char kSynthCid[] = "56534D3300000000000000000000000B";

// An effect and a synth; settings may add a fault to one of them.
std::string TwoClasses(const std::string& more = std::string()) {
    return "vendor=Vessimar Test\nclasses=2\n"
           "class0.cid=56534D3300000000000000000000000A\nclass0.name=Fixture Effect\n"
           "class0.subCategories=Fx|EQ\nclass0.version=1.2.3\nclass0.audioInputs=2,1\n"
           "class1.cid=56534D3300000000000000000000000B\nclass1.name=Fixture Synth\n"
           "class1.subCategories=Instrument|Synth\nclass1.audioInputs=\n"
           "class1.audioOutputs=2,2\nclass1.eventInputs=1\n" +
           more;
}

const Json& Member(const Json& record, const std::string& cid) {
    static const Json missing;
    if (record.contains("members")) {
        for (const Json& member : record["members"]) {
            if (member.value("memberId", "") == cid) {
                return member;
            }
        }
    }
    ADD_FAILURE() << cid << " is no member of " << record.dump();
    return missing;
}

std::string Said(const Json& r) {
    return r.value("error", "") + r.value("warnings", Json::array()).dump();
}

// What the bundle says of itself, wrong in the two ways hosts would show:
// a class named otherwise, and a class the module does not have.
const char kLyingModuleInfo[] = R"({
  // written by a build that was not the one shipped
  "Name": "Liar",
  "Factory Info": {"Vendor": "Vessimar Test", "URL": "", "E-Mail": "",},
  "Classes": [
    {"CID": "56534D3300000000000000000000000A", "Category": "Audio Module Class",
     "Name": "Old Effect Name", "Version": "1.2.3", "Sub Categories": ["Fx", "EQ"],
     "SDKVersion": "VST 3.7.9"},
    {"CID": "56534D3300000000000000000000000B", "Category": "Audio Module Class",
     "Name": "Fixture Synth", "Version": "1.0.1", "Sub Categories": ["Instrument", "Synth"],
     "SDKVersion": "VST 3.7.9"},
    {"CID": "56534D330000000000000000000000FF", "Category": "Audio Module Class",
     "Name": "Removed Class", "Sub Categories": ["Fx"]},
  ],
})";

// A module's classes follow its list on the server that listed them, which
// keeps the module loaded: loading it again for each class (InitDll, its
// DllMain, ExitDll) would cost a real module far more than the class.
TEST(ModuleScanner, EachModuleIsLoadedOnceForAllItsClasses) {
    CPluginFolder plugins;
    const std::vector<std::wstring> modules = {L"a.vst3", L"b.vst3", L"c.vst3", L"d.vst3"};
    for (const std::wstring& module : modules) {
        plugins.Add(module, "classes=3\n", L"fixture_vst3.vst3");
    }
    CScratchFolder work;
    ScannerRun run = RunScanner({L"--jobs", L"2", plugins.Path()}, work);
    EXPECT_EQ(run.exitCode, 0u) << run.output << run.errors;
    for (const std::wstring& module : modules) {
        const Json& record = Record(run, WideToUtf8(module));
        EXPECT_EQ(record.value("status", ""), "ok") << record.dump();
        EXPECT_EQ(record.value("members", Json::array()).size(), 3u) << record.dump();
        std::istringstream log(plugins.Log(module));
        int loads = 0;
        for (std::string line; std::getline(log, line);) {
            loads += line == "InitDll";
        }
        EXPECT_EQ(loads, 1) << WideToUtf8(module) << ":\n" << plugins.Log(module);
    }
}

// The files below the run's dump folder (x64-1\...), by their full paths.
std::set<std::string> DumpFiles(const CScratchFolder& work) {
    std::set<std::string> files;
    const std::wstring root = work.Path() + L"\\dumps";
    WIN32_FIND_DATAW server;
    HANDLE servers = FindFirstFileW((root + L"\\*").c_str(), &server);
    for (BOOL more = servers != INVALID_HANDLE_VALUE; more;
         more = FindNextFileW(servers, &server)) {
        if (server.cFileName[0] == L'.') {
            continue;
        }
        const std::wstring folder = root + L"\\" + server.cFileName;
        WIN32_FIND_DATAW file;
        HANDLE found = FindFirstFileW((folder + L"\\*.*").c_str(), &file);
        for (BOOL next = found != INVALID_HANDLE_VALUE; next; next = FindNextFileW(found, &file)) {
            if (!(file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                files.insert(WideToUtf8(folder + L"\\" + file.cFileName));
            }
        }
        if (found != INVALID_HANDLE_VALUE) {
            FindClose(found);
        }
    }
    if (servers != INVALID_HANDLE_VALUE) {
        FindClose(servers);
    }
    return files;
}

// How often a copy's log holds a line beginning with these words.
int Logged(const CPluginFolder& plugins, const std::wstring& name, const std::string& start) {
    std::istringstream log(plugins.Log(name));
    int lines = 0;
    for (std::string line; std::getline(log, line);) {
        lines += line.compare(0, start.size(), start) == 0;
    }
    return lines;
}

// A module's classes (a CLAP file's plug-ins) are described in one request
// after its list; only when that request fails are they asked for one a
// request, on a fresh server after a crash, so the verdict names the class
// at fault. What the request together left behind goes unless it is the
// only sign of a fault.
TEST(ModuleScanner, ClassesAreDescribedTogetherAndAloneWhenThatFails) {
    CPluginFolder plugins;
    plugins.Add(L"together.vst3", TwoClasses(), L"fixture_vst3.vst3");
    plugins.Add(L"pair.clap", "plugins=2\nplugin0.name=Clap Effect\nplugin1.name=Clap Synth\n",
                L"fixture_clap.clap");
    plugins.Add(L"one.vst3", TwoClasses("faultIn=initialize\nfaultClass=1\n"),
                L"fixture_vst3.vst3");
    // Class 1 faults only beside class 0 in one process: alone, each works.
    plugins.Add(L"beside.vst3", TwoClasses("faultIn=initialize\nfaultClass=1\nfaultWithOthers=1\n"),
                L"fixture_vst3.vst3");
    CScratchFolder work;
    ScannerRun run = RunScanner({L"--jobs", L"1", plugins.Path()}, work);
    EXPECT_EQ(run.exitCode, 1u) << run.output << run.errors;

    // Two requests: the list, then both classes, each made once.
    const Json& together = Record(run, "together.vst3");
    EXPECT_EQ(together.value("status", ""), "ok") << together.dump();
    EXPECT_EQ(Member(together, kEffectCid).value("name", ""), "Fixture Effect");
    EXPECT_EQ(Member(together, kSynthCid).value("numOutputs", -1), 4);
    EXPECT_EQ(Logged(plugins, L"together.vst3", "GetPluginFactory"), 2);
    EXPECT_EQ(Logged(plugins, L"together.vst3", "createInstance " + std::string(kSynthCid)), 1);
    EXPECT_NE(run.errors.find("together.vst3 > all 2 inside"), std::string::npos) << run.errors;
    const Json& pair = Record(run, "pair.clap");
    ASSERT_EQ(pair.value("members", Json::array()).size(), 2u) << pair.dump();
    for (const Json& plugin : pair["members"]) {
        EXPECT_EQ(plugin.value("status", ""), "ok") << pair.dump();
    }
    EXPECT_EQ(pair["members"][1].value("name", ""), "Clap Synth");
    EXPECT_EQ(Logged(plugins, L"pair.clap", "init "), 1);
    EXPECT_NE(run.errors.find("pair.clap > all 2 inside"), std::string::npos) << run.errors;

    const Json& one = Record(run, "one.vst3");
    EXPECT_EQ(Member(one, kEffectCid).value("status", ""), "ok") << one.dump();
    const Json& crashed = Member(one, kSynthCid);
    EXPECT_EQ(crashed.value("status", ""), "crashed") << one.dump();
    EXPECT_NE(Said(crashed).find("last step: IComponent::initialize"), std::string::npos);

    const Json& beside = Record(run, "beside.vst3");
    EXPECT_EQ(beside.value("status", ""), "ok") << beside.dump();
    EXPECT_EQ(Member(beside, kEffectCid).value("status", ""), "ok") << beside.dump();
    EXPECT_EQ(Member(beside, kSynthCid).value("status", ""), "ok") << beside.dump();
    const std::string said = Said(beside);
    EXPECT_NE(said.find("Scanned together in one server, its plug-ins ended crashed ("),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("scanned one at a time, none did"), std::string::npos) << said;
    // The table says it under the module, as it says threads left running.
    EXPECT_NE(run.output.find("note:  Scanned together in one server, its plug-ins ended crashed"),
              std::string::npos)
        << run.output;

    // Every dump left is one a record names: the crashed class's own, and
    // the one only the request together saw.
    std::set<std::string> named = {crashed.value("dumpPath", "")};
    for (const std::string& file : DumpFiles(work)) {
        for (const Json& warning : beside.value("warnings", Json::array())) {
            if (warning.get<std::string>().find(file) != std::string::npos) {
                named.insert(file);
            }
        }
    }
    EXPECT_EQ(DumpFiles(work), named) << run.output;
    EXPECT_EQ(named.size(), 2u) << said;
}

TEST(ModuleScanner, EveryClassOfEveryModuleGetsATrueVerdict) {
    CPluginFolder plugins;
    plugins.Add(L"effect.dll", "name=Two\n");
    plugins.Add(L"single.vst3", TwoClasses("faultIn=initialize\nfaultClass=1\n"),
                L"fixture_vst3.vst3");
    plugins.Add(L"hang.vst3", TwoClasses("faultIn=initialize\nfaultClass=0\nhang=sleep\n"),
                L"fixture_vst3.vst3");
    plugins.Add(L"dialog.vst3",
                TwoClasses("faultIn=createInstance\nfaultClass=1\nhang=dialog\n"
                           "dialogTitle=Licence\n"),
                L"fixture_vst3.vst3");
    plugins.Add(L"nofactory.vst3", "", L"fixture_not_plugin.dll");
    // CLAP files beside them: one plug-in crashes in its init, one stops
    // at a dialog, and a file with no clap_entry.
    plugins.Add(L"two.clap",
                "plugins=2\nplugin0.name=Clap Effect\nplugin0.features=audio-effect,stereo\n"
                "plugin1.name=Clap Synth\nplugin1.noteInputs=2\nfaultIn=pluginInit\n"
                "faultPlugin=1\n",
                L"fixture_clap.clap");
    plugins.Add(L"licence.clap", "faultIn=createPlugin\nhang=dialog\ndialogTitle=Clap Licence\n",
                L"fixture_clap.clap");
    plugins.Add(L"noentry.clap", "", L"fixture_not_plugin.dll");
    plugins.Add(L"needs.vst3", "", L"fixture_vst3_needs_absent.vst3");
    plugins.AddBundle(L"Liar.vst3", TwoClasses(), {{L"x86_64-win", L"fixture_vst3.vst3"}},
                      kLyingModuleInfo);
    plugins.AddBundle(L"Empty.vst3", "", {});
    // One bundle, two binaries: scanned once for each architecture.
    plugins.AddBundle(
        L"Both.vst3", TwoClasses(),
        {{L"x86_64-win", L"fixture_vst3.vst3"}, {L"x86-win", L"fixture_vst3_x86.vst3"}});
    // A bundle's contents are one plug-in, never DLLs of their own.
    plugins.AddBundle(L"Inside.vst3", TwoClasses(), {{L"x86_64-win", L"fixture_vst3.vst3"}});
    plugins.Add(L"Inside.vst3\\Contents\\x86_64-win\\stray.dll", "name=Stray\n");

    CScratchFolder work;
    // No 32-bit server runs here: what is routed to it says so.
    ScannerRun run = RunScanner({L"--timeout", L"5", L"--server-x86",
                                 work.Path() + L"\\no-such-server.exe", plugins.Path()},
                                work, 600000);
    EXPECT_EQ(run.exitCode, 1u) << run.output << run.errors;

    EXPECT_EQ(Record(run, "effect.dll").value("format", ""), "vst2");
    const Json& single = Record(run, "single.vst3");
    EXPECT_EQ(single.value("format", ""), "vst3");
    EXPECT_EQ(single.value("status", ""), "ok") << single.dump();
    EXPECT_EQ(single.value("vendor", ""), "Vessimar Test");
    EXPECT_EQ(single.value("name", ""), "single");
    ASSERT_EQ(single.value("members", Json::array()).size(), 2u) << single.dump();

    const Json& effect = Member(single, kEffectCid);
    EXPECT_EQ(effect.value("status", ""), "ok") << effect.dump();
    EXPECT_EQ(effect.value("name", ""), "Fixture Effect");
    EXPECT_EQ(effect.value("vendor", ""), "Vessimar Test");
    EXPECT_EQ(effect.value("version", ""), "1.2.3");
    EXPECT_EQ(effect.value("categoryName", ""), "Fx|EQ");
    EXPECT_EQ(effect.value("kind", ""), "effect");
    EXPECT_EQ(effect.value("subCategories", Json()), Json({"Fx", "EQ"}));
    EXPECT_EQ(effect.value("sdkVersion", ""), "VST 3.7.9");
    EXPECT_EQ(effect.value("cid", ""), kEffectCid);
    EXPECT_EQ(effect.value("numInputs", -1), 3);
    EXPECT_EQ(effect.value("numOutputs", -1), 2);
    EXPECT_EQ(effect.value("wantsMidi", true), false);

    // The synth crashed in its own initialize: its own dump, its own frame.
    const Json& synth = Member(single, kSynthCid);
    EXPECT_EQ(synth.value("status", ""), "crashed") << synth.dump();
    EXPECT_NE(Said(synth).find("last step: IComponent::initialize"), std::string::npos)
        << synth.dump();
    ASSERT_TRUE(synth.contains("crash")) << synth.dump();
    EXPECT_EQ(synth["crash"].value("module", ""), "single.vst3");
    DumpContents dump;
    ASSERT_TRUE(ReadDump(Utf8ToWide(synth.value("dumpPath", "")), &dump)) << synth.dump();
    ASSERT_TRUE(dump.hasNote);
    EXPECT_EQ(WideToUtf8(dump.note.ownerRequest),
              single.value("path", "") + ">" + std::string(kSynthCid));

    // A hang is a hang, a dialog a dialog, each in the class it happened in.
    const Json& hang = Record(run, "hang.vst3");
    EXPECT_EQ(Member(hang, kEffectCid).value("status", ""), "timeout") << hang.dump();
    EXPECT_EQ(Member(hang, kSynthCid).value("status", ""), "ok") << hang.dump();
    const Json& dialog = Record(run, "dialog.vst3");
    EXPECT_EQ(Member(dialog, kEffectCid).value("status", ""), "ok") << dialog.dump();
    const Json& blocked = Member(dialog, kSynthCid);
    EXPECT_EQ(blocked.value("status", ""), "blocked") << dialog.dump();
    EXPECT_EQ(blocked.value("dialog", Json::object()).value("title", ""), "Licence");

    EXPECT_EQ(Record(run, "nofactory.vst3").value("status", ""), "notPlugin");
    EXPECT_EQ(Record(run, "nofactory.vst3").value("error", ""), "no GetPluginFactory export");
    EXPECT_FALSE(plugins.WasLoaded(L"nofactory.vst3"));

    // A module that cannot load names the DLL it lacks.
    const Json& needs = Record(run, "needs.vst3");
    EXPECT_EQ(needs.value("status", ""), "error") << needs.dump();
    EXPECT_NE(Said(needs).find("vsm_absent.dll is missing (needed by needs.vst3)"),
              std::string::npos)
        << needs.dump();

    // The bundle's own description disagrees with what it does when loaded.
    const Json& liar = Record(run, "Liar.vst3");
    EXPECT_EQ(liar.value("status", ""), "ok") << liar.dump();
    EXPECT_EQ(liar.value("architecture", ""), "x64");
    EXPECT_NE(
        Said(liar).find("moduleinfo.json lists Removed Class "
                        "(56534D330000000000000000000000FF), which the module does not offer"),
        std::string::npos)
        << liar.dump();
    EXPECT_NE(Said(Member(liar, kEffectCid))
                  .find("moduleinfo.json gives the name \\\"Old Effect Name\\\"; the loaded class "
                        "says \\\"Fixture Effect\\\""),
              std::string::npos)
        << liar.dump();
    EXPECT_EQ(Said(Member(liar, kSynthCid)).find("moduleinfo.json"), std::string::npos)
        << liar.dump();

    EXPECT_EQ(Record(run, "Empty.vst3").value("status", ""), "error");
    EXPECT_NE(Said(Record(run, "Empty.vst3")).find("The bundle holds no Windows binary"),
              std::string::npos);
    for (const Json& r : run.json["plugins"]) {
        EXPECT_EQ(r.value("path", "").find("stray.dll"), std::string::npos) << r.dump();
    }

    // CLAP plug-ins, each with its own verdict.
    const Json& clap = Record(run, "two.clap");
    EXPECT_EQ(clap.value("format", ""), "clap");
    EXPECT_EQ(clap.value("status", ""), "ok") << clap.dump();
    const Json& clapEffect = Member(clap, "com.vessimar.fixture.0");
    EXPECT_EQ(clapEffect.value("status", ""), "ok") << clap.dump();
    EXPECT_EQ(clapEffect.value("name", ""), "Clap Effect");
    EXPECT_EQ(clapEffect.value("features", Json()), Json({"audio-effect", "stereo"}));
    EXPECT_EQ(clapEffect.value("kind", ""), "effect");
    EXPECT_EQ(clapEffect.value("numInputs", -1), 2);
    const Json& clapSynth = Member(clap, "com.vessimar.fixture.1");
    EXPECT_EQ(clapSynth.value("status", ""), "crashed") << clap.dump();
    EXPECT_NE(Said(clapSynth).find("last step: clap_plugin.init"), std::string::npos);
    EXPECT_EQ(clapSynth.value("crash", Json::object()).value("module", ""), "two.clap");
    const Json& licence = Member(Record(run, "licence.clap"), "com.vessimar.fixture.0");
    EXPECT_EQ(licence.value("status", ""), "blocked") << licence.dump();
    // A file whose only plug-in is of no use is no usable file.
    EXPECT_EQ(Record(run, "licence.clap").value("status", ""), "error");
    EXPECT_EQ(Record(run, "licence.clap").value("error", ""), "Its only plug-in failed (blocked)");
    EXPECT_EQ(licence.value("dialog", Json::object()).value("title", ""), "Clap Licence");
    EXPECT_EQ(Record(run, "noentry.clap").value("status", ""), "notPlugin");
    EXPECT_EQ(Record(run, "noentry.clap").value("error", ""), "no clap_entry export");

    std::map<std::string, const Json*> both;
    for (const Json& r : run.json["plugins"]) {
        if (r.value("path", "").find("Both.vst3") != std::string::npos) {
            both[r.value("architecture", "")] = &r;
        }
    }
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both["x64"]->value("status", ""), "ok") << both["x64"]->dump();
    EXPECT_EQ(both["x64"]->value("members", Json::array()).size(), 2u);
    EXPECT_EQ(both["x86"]->value("status", ""), "error");
    EXPECT_NE(Said(*both["x86"]).find("Cannot start the scan server"), std::string::npos)
        << both["x86"]->dump();
    EXPECT_NE(both["x86"]->value("binary", "").find("x86-win"), std::string::npos);

    EXPECT_NE(run.output.find("1 DLL, 10 VST 3 modules, 3 CLAP files: "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("class " + std::string(kSynthCid)), std::string::npos) << run.output;
    EXPECT_EQ(run.json["summary"].value("modules", 0), 10);
    EXPECT_EQ(run.json["summary"].value("clapFiles", 0), 3);
}

}  // namespace
