// What each format's answer becomes in its record: the server's report lines
// and the crash's facts in, the record's JSON out, field by field.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/host_text.h"
#include "protocol/wire.h"
#include "scanner/plugin_record.h"
#include "scanner/record_json.h"

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;  // key, value as written

// The file time given to every record's stamp; each expected record shows it as the text of its
// modified field.
constexpr uint64_t kModified = 133000000000000000ull;  // 2022-06-18T04:26:40Z

// A completed request whose report holds these members (and listed ones),
// after these info lines.
RequestResult Completed(const Lines& members, const Lines& listed = {},
                        const char* listOpen = wire::kShellsOpen,
                        const std::vector<std::string>& info = {}) {
    // Builds the server's output: info lines first, then result lines, each made of a level, the
    // joiner and the text. Members become indented "key": value lines with a trailing comma, and
    // values arrive already in JSON form, so strings carry their quotes and escaped slashes. A
    // listed block sits between listOpen and kShellsClose, which closes a classes list too.
    RequestResult result;
    for (const std::string& line : info) {
        result.output.Add(std::string(wire::kLevelInfo) + wire::kJoiner + line);
    }
    auto add = [&](const std::string& text) {
        result.output.Add(std::string(wire::kLevelResult) + wire::kJoiner + text);
    };
    add(wire::kReportOpen);
    for (const auto& [key, value] : members) {
        add("  \"" + key + "\": " + value + ",");
    }
    if (!listed.empty()) {
        add(listOpen);
        for (const auto& [key, value] : listed) {
            add("        \"" + key + "\": " + value + ",");
        }
        add(wire::kShellsClose);
    }
    add(wire::kReportClose);
    return result;
}

// The record as the scanner makes it: the file's facts, then the answer's;
// with listed, the plug-ins the answer lists become its members.
Json RecordOf(const char* path, PluginFormat format, const RequestResult& result,
              std::vector<PluginRecord>* listed) {
    // The stamp is fixed, so every expected record holds fileSize 717380 and the same modified
    // time.
    FileStamp stamp;
    stamp.exists = true;
    stamp.size = 717380;
    stamp.modified = kModified;
    PluginRecord record = NewRecord(Utf8ToWide(path), "x64", stamp, format);
    // FillFromResult fills listed when the answer lists plug-ins; only then do they replace the
    // record's members.
    FillFromResult(&record, result, ScanLimits(), listed);
    if (!listed->empty()) {
        record.members = *listed;
    }
    return ToJson(record);
}

const char kVst2Path[] = "C:\\vst\\Delay.dll";

Lines Vst2Report() {
    // From these members the record adds categoryName "Effect" and kind "effect" for category 1,
    // and idText from id.
    return {{"id", "\"45784479\""},   {"name", "\"Example Delay\""}, {"vendor", "\"Pellomar\""},
            {"product", "\"Suite\""}, {"version", "\"1.1.0.0\""},    {"error", "\"\""},
            {"numInputs", "2"},       {"numOutputs", "4"},           {"wantsMidi", "true"},
            {"sendsMidi", "false"},   {"platform", "\"x64\""},       {"audio64", "true"},
            {"category", "1"},        {"synthEdit", "true"}};
}

// A crash in Windows' code that the plug-in called, with the server's note.
RequestResult Crashed() {
    RequestResult result;
    result.kind = RequestResult::Kind::kCrashed;
    ServerCrash& crash = result.crash;
    // kCrashExitCode appears as exitCode 9 in the expected record.
    crash.exitCode = wire::kCrashExitCode;
    crash.dumpPath = L"C:\\dumps\\x64-1\\ScanServer-x64-2026-12-13-10-00-00.mdmp";
    crash.step = "effGetVendorString";
    crash.lastHostCall = "audioMasterGetVendorString";
    crash.onScanThread = true;
    CrashReport& report = crash.report;
    report.read = true;
    // The modules place each address: the exception address 0x7ff800001234 lies in msvcrt.dll at
    // base 0x7ff800000000, so the record names that module with offset 0x1234.
    report.dump.modules = {{0x180000000, 0x20000, L"C:\\vst\\Delay.dll"},
                           {0x7ff800000000, 0x100000, L"C:\\windows\\system32\\msvcrt.dll"}};
    report.dump.exception.code = EXCEPTION_ACCESS_VIOLATION;
    report.dump.exception.address = 0x7ff800001234;
    report.dump.exception.hasAccessInfo = true;
    // accessKind 1 is written as "writing"; no access address is set, so the text says 0x0.
    report.dump.exception.accessKind = 1;
    report.hasFrame = true;
    // The calling frame 0x180005b99 in Delay.dll at base 0x180000000 gives the caller
    // Delay.dll+0x5b99.
    report.frame = {L"C:\\vst\\Delay.dll", 0x180000000, 0x180005b99, false};
    return result;
}

// What each record must say, every field checked against the answer above.
const char kVst2Ok[] = R"json({
 "path": "C:\\vst\\Delay.dll",
 "format": "vst2",
 "architecture": "x64",
 "status": "ok",
 "error": "",
 "fileSize": 717380,
 "modified": "2022-06-18T04:26:40Z",
 "warnings": [],
 "id": "45784479",
 "idText": "ExDy",
 "name": "Example Delay",
 "vendor": "Pellomar",
 "product": "Suite",
 "version": "1.1.0.0",
 "category": 1,
 "categoryName": "Effect",
 "kind": "effect",
 "numInputs": 2,
 "numOutputs": 4,
 "wantsMidi": true,
 "sendsMidi": false,
 "audio64": true,
 "synthEdit": true,
 "platform": "x64",
 "wantsMidiUndecided": true
})json";

// With no description the record keeps the file's facts and the crash. The error joins the
// exception's words, its module, the caller and the stage, and the stage is the step followed by
// the last host call in parentheses. EXCEPTION_ACCESS_VIOLATION is written as 0xC0000005.
const char kVst2Crashed[] = R"json({
 "path": "C:\\vst\\Delay.dll",
 "format": "vst2",
 "architecture": "x64",
 "status": "crashed",
 "error": "The plug-in crashed the scan server: access violation writing 0x0 in msvcrt.dll, called from Delay.dll+0x5b99; last step: effGetVendorString (its last host call: audioMasterGetVendorString)",
 "fileSize": 717380,
 "modified": "2022-06-18T04:26:40Z",
 "warnings": [],
 "exitCode": 9,
 "dumpPath": "C:\\dumps\\x64-1\\ScanServer-x64-2026-12-13-10-00-00.mdmp",
 "lastStage": "effGetVendorString (its last host call: audioMasterGetVendorString)",
 "crash": {
  "code": "0xC0000005",
  "what": "access violation writing 0x0",
  "module": "msvcrt.dll",
  "offset": "0x1234",
  "caller": "Delay.dll+0x5b99",
  "stage": "effGetVendorString (its last host call: audioMasterGetVendorString)"
 }
})json";

// The report has no name member, and the record's name equals the file's stem; url's escaped
// slashes come back plain, and the listed class becomes a member with its id, name and the file's
// architecture.
const char kVst3Module[] = R"json({
 "path": "C:\\vst3\\Instruments.vst3",
 "format": "vst3",
 "architecture": "x64",
 "status": "ok",
 "error": "",
 "fileSize": 717380,
 "modified": "2022-06-18T04:26:40Z",
 "warnings": [],
 "platform": "x64",
 "name": "Instruments",
 "vendor": "Pellomar",
 "url": "https://pellomar.example",
 "email": "info@pellomar.example",
 "factoryFlags": 16,
 "members": [
  {
   "memberId": "50454C4C45520000000000000000000A",
   "memberName": "Example Piano",
   "architecture": "x64"
  }
 ]
})json";

// classVendor replaces the module's vendor, the '|'-joined subCategories become both an array and
// categoryName, and the bus counts move under buses with shorter names. The report's empty url and
// email appear nowhere in this record.
const char kVst3Class[] = R"json({
 "path": "C:\\vst3\\Instruments.vst3",
 "format": "vst3",
 "architecture": "x64",
 "status": "ok",
 "error": "",
 "fileSize": 717380,
 "modified": "2022-06-18T04:26:40Z",
 "warnings": [],
 "platform": "x64",
 "cid": "50454C4C45520000000000000000000A",
 "name": "Example Piano",
 "vendor": "Pellomar Keys",
 "version": "1.2.3",
 "categoryName": "Instrument|Piano",
 "subCategories": [
  "Instrument",
  "Piano"
 ],
 "kind": "instrument",
 "classCategory": "Audio Module Class",
 "sdkVersion": "VST 3.7.9",
 "classFlags": 1,
 "cardinality": 2147483647,
 "numInputs": 0,
 "numOutputs": 2,
 "wantsMidi": true,
 "sendsMidi": false,
 "buses": {
  "audioInputs": 0,
  "audioOutputs": 1,
  "eventInputs": 1,
  "eventOutputs": 0
 }
})json";

// id becomes pluginId, features is split into an array and kept joined as categoryName, and port
// counts move under ports with noteInputTakesMidi added. The empty manualUrl and supportUrl stay,
// unlike the VST 3 class's empty url and email.
const char kClapPlugin[] = R"json({
 "path": "C:\\clap\\Strings.clap",
 "format": "clap",
 "architecture": "x64",
 "status": "ok",
 "error": "",
 "fileSize": 717380,
 "modified": "2022-06-18T04:26:40Z",
 "warnings": [],
 "platform": "x64",
 "entryVersion": "1.2.0",
 "pluginId": "com.pellomar.strings",
 "name": "Strings",
 "vendor": "Pellomar",
 "version": "2.0.1",
 "description": "Bowed",
 "url": "https://pellomar.example",
 "manualUrl": "",
 "supportUrl": "",
 "features": [
  "instrument",
  "synthesizer",
  "stereo"
 ],
 "categoryName": "instrument|synthesizer|stereo",
 "kind": "instrument",
 "numInputs": 0,
 "numOutputs": 2,
 "wantsMidi": true,
 "sendsMidi": false,
 "ports": {
  "audioInputs": 0,
  "audioOutputs": 1,
  "noteInputs": 1,
  "noteOutputs": 0,
  "noteInputDialects": 3,
  "noteOutputDialects": 0,
  "noteInputTakesMidi": true
 }
})json";

TEST(RecordMapping, EachFormatsAnswerBecomesItsRecord) {
    struct Case {
        const char* what;
        const char* path;
        PluginFormat format;
        RequestResult result;
        bool listsMembers;  // the file's answer lists the plug-ins inside it
        const char* record;
    } cases[] = {
        {"VST 2, described", kVst2Path, PluginFormat::kVst2,
         Completed(Vst2Report(), {}, wire::kShellsOpen,
                   {std::string(wire::kMidiUndecided) + wire::kMidiUndecidedReceive}),
         false, kVst2Ok},
        {"VST 2, crashed in Windows' code it called", kVst2Path, PluginFormat::kVst2, Crashed(),
         false, kVst2Crashed},
        {"VST 3 module, its classes listed", "C:\\vst3\\Instruments.vst3", PluginFormat::kVst3,
         Completed({{"format", "\"vst3\""},
                    {"vendor", "\"Pellomar\""},
                    {"url", "\"https:\\/\\/pellomar.example\""},
                    {"email", "\"info@pellomar.example\""},
                    {"factoryFlags", "16"},
                    {"error", "\"\""},
                    {"platform", "\"x64\""}},
                   {{"50454C4C45520000000000000000000A", "\"Example Piano\""}}, wire::kClassesOpen),
         true, kVst3Module},
        {"VST 3 class", "C:\\vst3\\Instruments.vst3", PluginFormat::kVst3,
         Completed({{"format", "\"vst3\""},
                    {"vendor", "\"Pellomar\""},
                    {"url", "\"\""},
                    {"email", "\"\""},
                    {"factoryFlags", "16"},
                    {"error", "\"\""},
                    {"platform", "\"x64\""},
                    {"cid", "\"50454C4C45520000000000000000000A\""},
                    {"name", "\"Example Piano\""},
                    {"classVendor", "\"Pellomar Keys\""},
                    {"version", "\"1.2.3\""},
                    {"classCategory", "\"Audio Module Class\""},
                    {"subCategories", "\"Instrument|Piano\""},
                    {"sdkVersion", "\"VST 3.7.9\""},
                    {"classFlags", "1"},
                    {"cardinality", "2147483647"},
                    {"numInputs", "0"},
                    {"numOutputs", "2"},
                    {"audioInputBuses", "0"},
                    {"audioOutputBuses", "1"},
                    {"eventInputBuses", "1"},
                    {"eventOutputBuses", "0"}}),
         false, kVst3Class},
        {"CLAP plug-in", "C:\\clap\\Strings.clap", PluginFormat::kClap,
         Completed({{"format", "\"clap\""},
                    {"entryVersion", "\"1.2.0\""},
                    {"error", "\"\""},
                    {"platform", "\"x64\""},
                    {"id", "\"com.pellomar.strings\""},
                    {"name", "\"Strings\""},
                    {"vendor", "\"Pellomar\""},
                    {"version", "\"2.0.1\""},
                    {"description", "\"Bowed\""},
                    {"url", "\"https:\\/\\/pellomar.example\""},
                    {"manualUrl", "\"\""},
                    {"supportUrl", "\"\""},
                    {"features", "\"instrument|synthesizer|stereo\""},
                    {"numInputs", "0"},
                    {"numOutputs", "2"},
                    {"audioInputPorts", "0"},
                    {"audioOutputPorts", "1"},
                    {"noteInputPorts", "1"},
                    {"noteOutputPorts", "0"},
                    {"noteInputDialects", "3"},
                    {"noteOutputDialects", "0"}}),
         false, kClapPlugin},
    };
    for (const Case& c : cases) {
        std::vector<PluginRecord> listed;
        Json record = RecordOf(c.path, c.format, c.result, &listed);
        // Only the VST 3 module case lists members; every other answer must leave listed empty.
        EXPECT_EQ(listed.empty(), !c.listsMembers) << c.what;
        // Compared field by field, in whatever order they were written.
        EXPECT_EQ(nlohmann::json(record), nlohmann::json::parse(c.record)) << c.what << ":\n"
                                                                           << record.dump(1);
        // Read back as the cache reads it, every field comes back as it was.
        PluginRecord typed;
        // FromJson must accept each record, and writing the typed record again must give the same
        // JSON, so nothing is lost on the cache's round trip.
        ASSERT_TRUE(FromJson(record, &typed)) << c.what;
        EXPECT_EQ(nlohmann::json(ToJson(typed)), nlohmann::json(record)) << c.what;
    }
}

// A check's lines and how the server ended in it become the record's check:
// its verdict, the step it ended in as words, and its steps; the plug-in's
// description stands as described, and the check reads back from the cache
// as it was written.
TEST(RecordMapping, ACheckBecomesTheRecordsCheck) {
    // Check lines follow the report's close at the check level; kind sets how the server ended.
    auto checked = [](const std::vector<std::string>& lines,
                      RequestResult::Kind kind = RequestResult::Kind::kCompleted) {
        RequestResult result = Completed(Vst2Report());
        for (const std::string& line : lines) {
            result.output.Add(std::string(wire::kLevelCheck) + wire::kJoiner + line);
        }
        result.kind = kind;
        return result;
    };
    const std::string begin = R"({"begin":"process"})";
    const std::string ended =
        R"({"step":"process","status":"ok","seconds":0.5,"note":"17 blocks","picture":""})";
    struct Case {
        const char* what;
        RequestResult result;
        const char* verdict;
        const char* where;
        const char* error;
        const char* lastStep;  // the last step's name and status
    };
    // Exit code 3 with no dump and no note; the expected error reads it as abort() or an escaped
    // C++ exception.
    RequestResult crashed = checked({begin}, RequestResult::Kind::kCrashed);
    crashed.crash.exitCode = 3;  // no dump, no note: the step the check began
    // A timeout after a call line inside the editor step gives verdict hung, where "when its
    // editor opened" and the 30-second wording.
    RequestResult hung = checked({R"({"begin":"editor"})", R"({"call":"effEditOpen"})"},
                                 RequestResult::Kind::kTimedOut);
    // Step names become phrases: process as "while processing audio", state as "while its state
    // was saved or restored", editor as "when its editor opened"; the error repeats the phrase
    // capitalized before the note or the ending. A step begun and never ended is recorded with
    // status crashed or hung when the server crashed or hung, but a silent completed end leaves no
    // step.
    const Case cases[] = {
        {"every step ok", checked({begin, ended}), "passed", "", "", "process ok"},
        {"a warning", checked({begin, ended, R"({"warning":"Its output held 3 NaN"})"}), "warnings",
         "", "", "process ok"},
        {"a step that answered no",
         checked({R"({"begin":"state"})",
                  R"({"step":"state","status":"failed","seconds":0,"note":"No instance"})"}),
         "failed", "while its state was saved or restored",
         "While its state was saved or restored: No instance", "state failed"},
        {"a hang in a call announced inside a step", hung, "hung", "when its editor opened",
         "When its editor opened: no progress for 30 seconds", "editor hung"},
        {"a crash without a dump", crashed, "crashed", "while processing audio",
         "While processing audio: The plug-in called abort() or let a C++ exception escape "
         "(exit code 3)",
         "process crashed"},
        {"a server that ended its check mid-step without a word", checked({begin}), "failed",
         "while processing audio",
         "The server ended its check while processing audio without a word", ""},
        {"a line that is no JSON", checked({begin, ended, "{not json"}), "warnings", "", "",
         "process ok"},
    };
    for (const Case& c : cases) {
        std::vector<PluginRecord> listed;
        Json record = RecordOf(kVst2Path, PluginFormat::kVst2, c.result, &listed);
        // In every case here the description's status stays ok, whatever the check's verdict.
        EXPECT_EQ(record.value("status", ""), "ok") << c.what << ": the description stands";
        EXPECT_EQ(record.value("name", ""), "Example Delay") << c.what;
        const Json& check = record["check"];
        EXPECT_EQ(check.value("verdict", ""), c.verdict) << c.what << "\n" << check.dump(1);
        EXPECT_EQ(check.value("where", ""), c.where) << c.what;
        EXPECT_EQ(check.value("error", ""), c.error) << c.what;
        const Json& steps = check["steps"];
        // The last step reads as "name status", or empty when the check holds no steps.
        const std::string last =
            steps.empty() ? ""
                          : steps.back().value("name", "") + " " + steps.back().value("status", "");
        EXPECT_EQ(last, c.lastStep) << c.what;
        PluginRecord typed;
        ASSERT_TRUE(FromJson(record, &typed)) << c.what;
        EXPECT_EQ(nlohmann::json(ToJson(typed)), nlohmann::json(record)) << c.what;
    }
    std::vector<PluginRecord> listed;
    // cases[6] holds the line that is no JSON; that line is counted in the check's warnings.
    Json unreadable = RecordOf(kVst2Path, PluginFormat::kVst2, cases[6].result, &listed);
    EXPECT_EQ(unreadable["check"]["warnings"],
              Json::array({"1 of the check's lines could not be read"}));
}

}  // namespace
