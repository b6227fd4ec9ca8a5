// The program scanning our VST 3 fixture module under Wine, end to end: the
// module's class list, each class instantiated, the module's nonsense
// answered with errors and its faults with dumps.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <map>

#include "client/dump_reader.h"
#include "foundation/host_text.h"
#include "foundation/platform.h"
#include "protocol/wire.h"
#include "scan_support.h"

namespace {

// These class ids are in the same 32-hex-digit form as class0 to class2 in kTwoClasses, and
// reports give cid in this form.
constexpr char kEffectCid[] = "56534D3300000000000000000000000A";
constexpr char kSynthCid[] = "56534D3300000000000000000000000B";
constexpr char kControllerCid[] = "56534D3300000000000000000000000C";

// Two audio classes and a controller; the effect takes a side chain, the
// synth takes MIDI and has three stereo outputs.
const char kTwoClasses[] =
    "vendor=Vessimar Test\nurl=https://example.com\nemail=test@example.com\n"
    "classes=3\n"
    "class0.cid=56534D3300000000000000000000000A\nclass0.name=Fixture Effect\n"
    "class0.subCategories=Fx|EQ\nclass0.version=1.2.3\nclass0.audioInputs=2,1\n"
    "class0.audioOutputs=2\n"
    "class1.cid=56534D3300000000000000000000000B\nclass1.name=Fixture Synth\n"
    "class1.subCategories=Instrument|Synth\nclass1.vendor=Synth Maker\n"
    "class1.audioInputs=\nclass1.audioOutputs=2,2,2\nclass1.eventInputs=1\n"
    "class2.cid=56534D3300000000000000000000000C\nclass2.name=Fixture Controller\n"
    "class2.category=Component Controller Class\n";

// Builds the request for one class: the module's own request, the wire member separator, then a
// class id or wire::kAllMembers for every class.
std::string ModuleRequest(const CPluginCopy& module, const char* cid) {
    return module.Request() + wire::kMemberSeparator + cid;
}

TEST(ModuleScan, ListsAudioClassesThenDescribesEachInstantiated) {
    CPluginCopy module(L"fixture_vst3.vst3", kTwoClasses, L"module.vst3");
    CScanServer server;
    // A request with no class id only lists the module: its factory fields and one shell entry per
    // audio class.
    std::string listing = server.Scan(module.Request());
    ParsedReport report = ParseReport(listing);
    ASSERT_TRUE(report.complete) << listing;
    EXPECT_EQ(report.fields["format"], "vst3");
    EXPECT_EQ(report.fields["vendor"], "Vessimar Test");
    // The slashes come back escaped as \/, the same escaping JsonEscape applies.
    EXPECT_EQ(report.fields["url"], "https:\\/\\/example.com");
    EXPECT_EQ(report.fields["email"], "test@example.com");
    EXPECT_EQ(report.fields["error"], "");
    // The platform field is the build's VSM_PLATFORM_WORD, converted with Utf8.
    EXPECT_EQ(report.fields["platform"], Utf8(VSM_PLATFORM_WORD));
    // The controller is no plug-in of its own.
    EXPECT_EQ(report.shells, (std::vector<std::pair<std::string, std::string>>{
                                 {kEffectCid, "Fixture Effect"}, {kSynthCid, "Fixture Synth"}}));
    EXPECT_TRUE(LinesStartingWith(listing, "error:").empty()) << listing;

    // numInputs and numOutputs total the channels of all audio buses. The effect's inputs 2,1 give
    // 3 channels on 2 buses, the synth's outputs 2,2,2 give 6 on 3 buses, and an empty audioInputs
    // gives 0 buses. kTwoClasses does not set the synth's version 1.0.1 or the effect's class
    // vendor, so these are what the fixture reports by default, the vendor being the factory's.
    struct Expected {
        const char* cid;
        const char* name;
        const char* classVendor;
        const char* version;
        const char* subCategories;
        const char* numInputs;
        const char* numOutputs;
        const char* audioInputBuses;
        const char* audioOutputBuses;
        const char* eventInputBuses;
    } classes[] = {
        {kEffectCid, "Fixture Effect", "Vessimar Test", "1.2.3", "Fx|EQ", "3", "2", "2", "1", "0"},
        {kSynthCid, "Fixture Synth", "Synth Maker", "1.0.1", "Instrument|Synth", "0", "6", "0", "3",
         "1"},
    };
    // Each class's fields are kept here to compare with the all-classes request below.
    std::vector<std::map<std::string, std::string>> alone;
    for (const Expected& c : classes) {
        // Each class is scanned by its own class-id request, on the same server that listed the
        // module.
        std::string output = server.Scan(ModuleRequest(module, c.cid));
        ParsedReport one = ParseReport(output);
        alone.push_back(one.fields);
        ASSERT_TRUE(one.complete) << output;
        EXPECT_EQ(one.fields["error"], "") << output;
        EXPECT_EQ(one.fields["cid"], c.cid);
        EXPECT_EQ(one.fields["name"], c.name);
        EXPECT_EQ(one.fields["vendor"], "Vessimar Test");
        EXPECT_EQ(one.fields["classVendor"], c.classVendor);
        EXPECT_EQ(one.fields["version"], c.version);
        EXPECT_EQ(one.fields["classCategory"], "Audio Module Class");
        EXPECT_EQ(one.fields["subCategories"], c.subCategories);
        EXPECT_EQ(one.fields["sdkVersion"], "VST 3.7.9");
        EXPECT_EQ(one.fields["numInputs"], c.numInputs) << c.name;
        EXPECT_EQ(one.fields["numOutputs"], c.numOutputs) << c.name;
        EXPECT_EQ(one.fields["audioInputBuses"], c.audioInputBuses) << c.name;
        EXPECT_EQ(one.fields["audioOutputBuses"], c.audioOutputBuses) << c.name;
        EXPECT_EQ(one.fields["eventInputBuses"], c.eventInputBuses) << c.name;
        EXPECT_EQ(one.fields["eventOutputBuses"], "0") << c.name;
        // The listing left the library loaded, so each class request on this server reuses it
        // instead of loading the module again.
        EXPECT_TRUE(Contains(LinesStartingWith(output, "info:"),
                             "info:Re-using previous library instance..."))
            << output;
    }
    // All of them at once: a report each, in the list's order, each as the
    // class's own request gave it.
    std::string all = server.Scan(ModuleRequest(module, wire::kAllMembers));
    std::vector<std::map<std::string, std::string>> together;
    for (const ParsedReport& one : ParseReports(all)) {
        EXPECT_TRUE(one.complete) << all;
        together.push_back(one.fields);
    }
    EXPECT_EQ(together, alone) << all;
    EXPECT_TRUE(LinesStartingWith(all, "error:").empty()) << all;

    // Starting at 0xDEAD means the check below only passes if Shutdown actually stored an exit
    // code.
    DWORD code = 0xDEAD;
    server.Shutdown(&code);
    EXPECT_EQ(code, 0u);

    // Loaded once, entered and left once; each class created, initialized
    // with our host context, ended and released.
    std::vector<std::string> log = module.Log();
    auto count = [&](const std::string& line) { return std::count(log.begin(), log.end(), line); };
    EXPECT_EQ(count("InitDll"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(count("ExitDll"), 1);
    // Each component asked our host context its name as it was initialized.
    for (size_t i = 0; i + 1 < log.size(); ++i) {
        // compare(0, 11, ...) matches the 11-character prefix "initialize ". The line after each
        // such line must be the host name the component logged from our host context.
        if (log[i].compare(0, 11, "initialize ") == 0) {
            EXPECT_EQ(log[i + 1], "host name: Vessimar Scan Server") << log[i];
        }
    }
    // (once alone, once with all of them).
    for (const char* index : {"0", "1"}) {
        EXPECT_EQ(count(std::string("initialize ") + index), 2) << index;
        EXPECT_EQ(count(std::string("terminate ") + index), 2) << index;
        EXPECT_EQ(count(std::string("release component ") + index), 2) << index;
    }
    EXPECT_EQ(count("release factory"), 4);  // one for each request
    // ExitDll comes last: the module is left only at shutdown, after every component and factory
    // has been released.
    EXPECT_EQ(log.back(), "ExitDll");
}

// A bundle is loaded through the binary for the server's architecture.
TEST(ModuleScan, BundleLoadsItsOwnArchitecturesBinary) {
    CScratchFolder folder;
    std::wstring bundle = folder.Path() + L"\\Bundle.vst3";
    // sizeof(void*) picks the subfolder for this build's architecture, x86_64-win for 64-bit and
    // x86-win for 32-bit, matching the expected messages below.
    std::wstring arch =
        bundle + L"\\Contents\\" + (sizeof(void*) == 8 ? L"x86_64-win" : L"x86-win");
    // SHCreateDirectoryExW creates every missing folder along the path in one call.
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, arch.c_str(), nullptr), ERROR_SUCCESS);
    ASSERT_TRUE(CopyFileW(BuiltFile(L"fixture_vst3.vst3").c_str(),
                          (arch + L"\\Bundle.vst3").c_str(), FALSE));
    // The .cfg beside the binary sets the class name, so a shell named "In A Bundle" shows this
    // binary was the one loaded.
    ASSERT_TRUE(WriteTestFile(arch + L"\\Bundle.cfg", "class0.name=In A Bundle\n"));
    // Empty.vst3 has a Contents folder but no architecture folder, so there is no binary to load.
    std::wstring empty = folder.Path() + L"\\Empty.vst3";
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, (empty + L"\\Contents").c_str(), nullptr),
              ERROR_SUCCESS);

    CScanServer server;
    // A bundle is requested by its folder path, not by the binary inside it.
    ParsedReport report = ParseReport(server.Scan(Utf8(bundle)));
    ASSERT_EQ(report.shells.size(), 1u);
    EXPECT_EQ(report.shells[0].second, "In A Bundle");
    std::string output = server.Scan(Utf8(empty));
    ParsedReport none = ParseReport(output);
    // Even a failed bundle scan ends in a complete report, with the failure given as an error
    // line.
    EXPECT_TRUE(none.complete);
    std::string expected =
        sizeof(void*) == 8 ? "The bundle has no 64-bit binary (Contents\\x86_64-win\\Empty.vst3)"
                           : "The bundle has no 32-bit binary (Contents\\x86-win\\Empty.vst3)";
    EXPECT_TRUE(Contains(LinesStartingWith(output, "error:"), "error:" + expected)) << output;

    // A module without InitDll and ExitDll needs neither.
    CPluginCopy bare(L"fixture_vst3_bare.vst3", "", L"bare.vst3");
    ParsedReport listing = ParseReport(server.Scan(bare.Request()));
    EXPECT_EQ(listing.fields["error"], "");
    EXPECT_EQ(listing.shells.size(), 1u);
    server.Scan(Utf8(empty));  // frees it
    std::vector<std::string> log = bare.Log();
    // The log is counted after the bare module has been freed, so it is complete. It shows the
    // factory fetched once and InitDll never called.
    EXPECT_EQ(std::count(log.begin(), log.end(), "InitDll"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "GetPluginFactory"), 1);
}

// A module that answers nonsense gets an error and a whole report; the
// server goes on.
TEST(ModuleScan, NonsenseAnswersAreErrorsNotCrashes) {
    struct Case {
        const char* settings;
        const char* cid;  // null: the module's listing
        const char* error;
    } cases[] = {
        {"factory=null\n", nullptr, "GetPluginFactory returned no factory"},
        {"countClasses=-3\n", nullptr, "The factory reports -3 classes"},
        {"countClasses=100000\n", nullptr, "The factory reports 100000 classes"},
        {"class0.category=Component Controller Class\n", nullptr,
         "The module has no audio plug-in (no class of category \"Audio Module Class\")"},
        {"class0.cid=56534D3300000000000000000000000A\nclass0.initResult=80004005\n", kEffectCid,
         "The component refused to initialize (0x80004005)"},
        {"class0.cid=56534D3300000000000000000000000A\ncreateNull=1\n", kEffectCid,
         "The factory did not create the component (0x00000000)"},
        {"", kControllerCid, "The module has no class 56534D3300000000000000000000000C"},
        {"", "12345", "Not a class id: \"12345\" (32 hexadecimal digits expected)"},
    };
    // One server serves every case, so each case also shows the server still answers after the
    // previous module's nonsense.
    CScanServer server;
    for (const Case& c : cases) {
        // Each case copies the fixture afresh under the same name, with only its own settings.
        CPluginCopy module(L"fixture_vst3.vst3", c.settings, L"module.vst3");
        std::string request = c.cid ? ModuleRequest(module, c.cid) : module.Request();
        std::string output = server.Scan(request);
        EXPECT_TRUE(ParseReport(output).complete) << c.settings << output;
        // The vector must hold exactly one error line, with just this case's message.
        EXPECT_EQ(LinesStartingWith(output, "error:"),
                  std::vector<std::string>{std::string("error:") + c.error})
            << c.settings << output;
    }
    // Texts that fill their whole field have no terminator to stop at: each
    // is taken to its field's end (the category then names no audio class).
    CPluginCopy unterminated(L"fixture_vst3.vst3",
                             std::string("unterminated=1\nclass0.cid=") + kEffectCid + "\n",
                             L"module.vst3");
    ParsedReport listing = ParseReport(server.Scan(unterminated.Request()));
    // The lengths are the sizes of the fields the fixture fills: 64 for vendor, 256 for url, 64
    // for name, 32 for category and 128 for subcategories. A shorter text would mean reading
    // stopped early, and a longer one that it ran past the field.
    EXPECT_EQ(listing.fields["vendor"].size(), 64u);
    EXPECT_EQ(listing.fields["url"].size(), 256u);
    ParsedReport report = ParseReport(server.Scan(ModuleRequest(unterminated, kEffectCid)));
    EXPECT_EQ(report.fields["name"].size(), 64u) << report.fields["name"];
    EXPECT_EQ(report.fields["classCategory"].size(), 32u);
    EXPECT_EQ(report.fields["subCategories"].size(), 128u);
    // No GetPluginFactory at all.
    CPluginCopy noFactory(L"fixture_not_plugin.dll", "", L"module.vst3");
    std::string output = server.Scan(noFactory.Request());
    EXPECT_TRUE(Contains(LinesStartingWith(output, "error:"),
                         "error:Not a VST 3 module: it exports no GetPluginFactory"));
    DWORD code = 0xDEAD;
    server.Shutdown(&code);
    EXPECT_EQ(code, 0u);
}

// A fault in the module's code ends the server with its dump; the dump's
// note names the call into the module that was running.
TEST(ModuleScan, FaultsEndWithDumpAndNameTheCall) {
    // step is the call name the dump's note must record. onScanThread is the value
    // ExpectAccessFaultNoted expects for whether the fault ran on the scan thread, and only the
    // onThread=1 case expects 0.
    struct Case {
        const char* settings;
        bool forClass;
        const char* step;
        uint32_t onScanThread;
    } cases[] = {
        {"faultIn=GetPluginFactory\n", false, "GetPluginFactory", 1},
        {"faultIn=InitDll\n", false, "InitDll", 1},
        {"faultIn=getClassInfo\n", false, "IPluginFactory3::getClassInfoUnicode", 1},
        {"faultIn=createInstance\n", true, "IPluginFactory::createInstance", 1},
        {"faultIn=initialize\n", true, "IComponent::initialize", 1},
        {"faultIn=initialize\nonThread=1\n", true, "IComponent::initialize", 0},
        {"faultIn=getBusInfo\n", true, "IComponent::getBusInfo", 1},
    };
    for (const Case& c : cases) {
        // class0's cid is set in every case, so the class requests find kEffectCid.
        CPluginCopy module(L"fixture_vst3.vst3",
                           std::string("class0.cid=") + kEffectCid + "\n" + c.settings,
                           L"module.vst3");
        // Faults during listing (GetPluginFactory, InitDll, getClassInfo) need only the module
        // request. The others happen once a class is being created or used, so they need the class
        // request.
        ExpectAccessFaultNoted(c.forClass ? ModuleRequest(module, kEffectCid) : module.Request(),
                               c.step, c.onScanThread, c.settings);
    }
}

}  // namespace
