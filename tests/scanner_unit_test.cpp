// The scanner's pieces that need no server: command line, PE routing and
// export tables, the server report reader, text recovery, file discovery and
// the table's text; and, through the real vessimar-scan, what the table and
// the crash dump folder come to.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/record_support.h"
#include "client/pe_machine.h"
#include "client/server_process.h"
#include "client/server_report.h"
#include "foundation/window_shot.h"
#include "foundation/host_text.h"
#include "foundation/unique_resource.h"
#include "probe/check/check_plan.h"
#include "pe_test_bytes.h"
#include "protocol/wire.h"
#include "scanner/background_flush.h"
#include "scanner/console_output.h"
#include "scanner/discovery.h"
#include "scanner/file_io.h"
#include "scanner/options.h"
#include "scanner/result_cache.h"
#include "scanner/plugin_kind.h"
#include "scanner/plugin_record.h"
#include "scanner/vst2/effect_record.h"
#include "test_support.h"

namespace {

TEST(ScannerOptions, ParsesWhatUsersType) {
    ScannerOptions o;
    std::wstring error;
    // Values come either as a separate word (-j 3) or after an equals sign (--timeout=7). a.dll
    // before the lone -- and -odd.dll after it both land in paths, in the order given, so -- only
    // stops option parsing for the words that follow it.
    ASSERT_TRUE(ParseScannerOptions(
        {L"-j", L"3", L"--timeout=7", L"--dialog-wait", L"0", L"--max-time", L"0", L"--json",
         L"out.json", L"--cache", L"c.json", L"--retry-failed", L"--no-members", L"--skip-x86",
         L"--all", L"--untrusted", L"a.dll", L"--", L"-odd.dll", L"dir"},
        &o, &error))
        << Utf8(error);
    EXPECT_EQ(o.jobs, 3);
    EXPECT_EQ(o.timeoutSeconds, 7);
    EXPECT_EQ(o.dialogWaitSeconds, 0);
    EXPECT_EQ(o.maxTimeSeconds, 0);  // no limit
    EXPECT_EQ(o.jsonPath, L"out.json");
    EXPECT_EQ(o.cachePath, L"c.json");
    EXPECT_TRUE(o.retryFailed);
    EXPECT_FALSE(o.scanMembers);
    EXPECT_TRUE(o.skipX86);
    EXPECT_TRUE(o.all);
    EXPECT_TRUE(o.untrusted);
    EXPECT_EQ(o.paths, (std::vector<std::wstring>{L"a.dll", L"-odd.dll", L"dir"}));

    // The same options object is parsed again with no arguments. The expected defaults show that
    // parsing resets these fields rather than keeping the earlier 3, 7 and flags.
    ASSERT_TRUE(ParseScannerOptions({}, &o, &error));
    // The default jobs is 0, yet an explicit --jobs 0 is refused below, so this value comes only
    // from giving no -j at all.
    EXPECT_EQ(o.jobs, 0);
    EXPECT_EQ(o.timeoutSeconds, 30);
    EXPECT_EQ(o.maxTimeSeconds, 300);
    EXPECT_EQ(o.dialogWaitSeconds, 3);
    EXPECT_TRUE(o.scanMembers);
    EXPECT_FALSE(o.skipX86);
    EXPECT_FALSE(o.all);
    EXPECT_FALSE(o.untrusted);
    EXPECT_TRUE(o.paths.empty());

    // Each wrong argument list is paired with its exact message. The message names the option as
    // it was typed (-j versus --jobs) and quotes the value it refused.
    struct Bad {
        std::vector<std::wstring> args;
        const wchar_t* error;
    } bad[] = {
        {{L"--jobs", L"0"}, L"--jobs takes a whole number from 1 to 64, not '0'"},
        {{L"-j", L"x"}, L"-j takes a whole number from 1 to 64, not 'x'"},
        {{L"--timeout"}, L"--timeout needs a value"},
        {{L"--json="}, L"--json needs a value"},
        {{L"--help=yes"}, L"--help takes no value"},
        {{L"--frobnicate"}, L"unknown option --frobnicate"},
        {{L"--timeout", L"-5"}, L"--timeout takes a whole number from 1 to 86400, not '-5'"},
        {{L"--check", L"--seed", L"3"},
         L"--seed, --only and --skip are for the deeper tests: add --check full"},
        {{L"--check", L"full", L"--only", L"setups,tempo"},
         L"--only: no test is called 'tempo' (the tests: setups, buffers, state-load, "
         L"programs, parameters, parameter-thread, realtime, editor-use, host-contract)"},
    };
    // One options object is reused for every case. Only the false return and the error text are
    // checked, not what the object holds after a failure.
    for (const Bad& b : bad) {
        EXPECT_FALSE(ParseScannerOptions(b.args, &o, &error));
        EXPECT_EQ(error, b.error);
    }
}

// The check's request suffix, from the options to the server's plan: the
// first use alone, or the deeper tests with their seed and choice.
TEST(ScannerOptions, TheDeeperCheckReachesTheServerAsAsked) {
    // runs holds whether the parsed plan runs the setups test and the buffers test, in that order.
    struct Case {
        std::vector<std::wstring> args;
        std::string suffix;
        std::vector<bool> runs;  // setups, buffers
    } cases[] = {
        {{L"--check"}, "|check", {false, false}},
        {{L"--check", L"full", L"--seed", L"7"}, "|check full seed=7", {true, true}},
        {{L"--check", L"full", L"--seed", L"7", L"--only", L"buffers"},
         "|check full seed=7 only=buffers",
         {false, true}},
        {{L"--check", L"full", L"--seed=9", L"--skip", L"buffers,setups"},
         "|check full seed=9 skip=buffers,setups",
         {false, false}},
    };
    // Each case makes a round trip: options become a suffix, the suffix is appended to a plug-in
    // path, and TakeCheckPlan splits that path back into the plain path and a plan.
    for (const Case& c : cases) {
        ScannerOptions o;
        std::wstring error;
        ASSERT_TRUE(ParseScannerOptions(c.args, &o, &error)) << Utf8(error);
        EXPECT_TRUE(o.paths.empty()) << "full is no path";
        // A negative o.seed is passed as 0. The plain --check case shows that no seed then appears
        // in the suffix.
        const std::string suffix = CheckRequestSuffix(o, o.seed >= 0 ? uint32_t(o.seed) : 0);
        EXPECT_EQ(suffix, c.suffix);
        std::wstring plain;
        // The suffix is widened byte by byte into wide characters. This is exact only because
        // every suffix here is plain ASCII.
        const CheckPlan plan =
            TakeCheckPlan(L"C:\\VST\\A.dll" + std::wstring(suffix.begin(), suffix.end()), &plain);
        EXPECT_EQ(plain, L"C:\\VST\\A.dll");
        EXPECT_TRUE(plan.check);
        // The plan carries the seed only for --check full. The plain check's plan has seed 0
        // whatever the options hold.
        EXPECT_EQ(plan.seed, o.checkFull ? uint32_t(o.seed) : 0u) << suffix;
        // --only keeps just the named tests and --skip drops the named ones. With neither, full
        // runs both setups and buffers, while the plain check runs neither.
        EXPECT_EQ((std::vector<bool>{plan.Runs("setups"), plan.Runs("buffers")}), c.runs) << suffix;
    }
    std::wstring plain;
    // A path whose tail is not a check request gives no check and comes back whole, tail included,
    // as the plain path.
    EXPECT_FALSE(TakeCheckPlan(L"C:\\VST\\A.dll>1A", &plain).check);
    EXPECT_EQ(plain, L"C:\\VST\\A.dll>1A");
}

// Builds a zeroed image of size bytes: MZ at the start and the PE header offset as a little-endian
// 32-bit value at 0x3C. The offset is written unconditionally, so size must be at least 0x40. The
// two bytes after PE stay zero, as a real signature needs.
std::vector<uint8_t> PeImage(uint32_t peOffset, uint16_t machine, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i) {
        bytes[0x3C + i] = static_cast<uint8_t>(peOffset >> (8 * i));
    }
    // The signature and machine are written only when all six bytes fit. The 64-bit sum keeps an
    // offset near 4 GiB from wrapping, so such an image keeps only its DOS header.
    if (uint64_t(peOffset) + 6 <= size) {
        bytes[peOffset] = 'P';
        bytes[peOffset + 1] = 'E';
        bytes[peOffset + 4] = static_cast<uint8_t>(machine);
        bytes[peOffset + 5] = static_cast<uint8_t>(machine >> 8);
    }
    return bytes;
}

TEST(PeRouting, HeaderTable) {
    // The same x64 image with byte 0x81, the E of PE, changed to X. MZ and the offset stay valid,
    // so only the PE signature test can fail.
    std::vector<uint8_t> noPe = PeImage(0x80, 0x8664, 0x100);
    noPe[0x81] = 'X';
    // Each byte image is paired with its expected architecture and exact error text. An empty
    // error means the header was recognized.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        PeArch arch;
        std::string error;
    } cases[] = {
        {"x64", PeImage(0x80, 0x8664, 0x100), PeArch::kX64, ""},
        {"x86", PeImage(0x80, 0x014C, 0x100), PeArch::kX86, ""},
        {"ARM64", PeImage(0x80, 0xAA64, 0x100), PeArch::kNone,
         "Unsupported machine type 0xAA64 (ARM64)"},
        {"empty", {}, PeArch::kNone, "Not a PE file: no MZ signature"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, PeArch::kNone, "Not a PE file: no MZ signature"},
        {"short DOS header", {'M', 'Z', 0, 0}, PeArch::kNone, "truncated: 4 of 64 bytes"},
        {"PE offset past the end", PeImage(0x1000, 0x8664, 0x100), PeArch::kNone,
         "truncated: 256 of " + std::to_string(0x1000 + 24) + " bytes"},
        {"PE offset near 4 GiB", PeImage(0xFFFFFFFE, 0x8664, 0x100), PeArch::kNone,
         "damaged: its DOS header points beyond the end of the file (to byte 4294967294 of "
         "256)"},
        {"no PE signature", noPe, PeArch::kNone, "Not a PE file: no PE signature"},
    };
    // The truncation messages show what the reader needs at each stage. It needs 64 bytes for the
    // DOS header. For an offset of 0x1000 it needs that offset plus 24, which is 4120, against the
    // 256 given. The offset near 4 GiB is reported as damaged, not truncated.
    for (const Case& c : cases) {
        PeInfo info = ClassifyPeBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(info.arch, c.arch) << c.what;
        EXPECT_EQ(info.error, c.error) << c.what;
    }
}

// Near-copies of our own DLLs, each damaged in one place.
TEST(PeExports, ReadFromTheFileOrLeftToTheServer) {
    // Loads a built fixture DLL, applies one patch to its bytes and returns the bytes. The patch
    // gets the CPeBytes so it can locate fields through the headers rather than at fixed offsets.
    auto patched = [](const wchar_t* dll, void (*patch)(CPeBytes*)) {
        CPeBytes pe(dll);
        patch(&pe);
        return pe.bytes;
    };
    // The undamaged x64 fixture supplies the numbers the expected errors quote: where its sections
    // end, how many bytes its headers need, and the name of the section holding the export
    // directory.
    CPeBytes x64(L"fixture_plugin.dll");
    const uint64_t sectionsEnd = x64.SectionsEnd();
    const std::string headersNeed = std::to_string(x64.SizeOfHeaders());
    const size_t exportHeader = x64.SectionHeaderOf(x64.Get32(x64.ExportEntry()));
    // Section names are eight bytes padded with zeros. Taking c_str of the eight-byte slice stops
    // the name at its first zero.
    const std::string exportName = x64.bytes.substr(exportHeader, 8).c_str();
    // The 4096-byte cut below must end before the sections do, or its truncation message would not
    // apply.
    ASSERT_GT(sectionsEnd, 4096u);
    // entry tells whether the export table names one of the format's entry points (kExported),
    // lacks them (kMissing), or could not be read (kUnknown). A damaged export table alone gives
    // kUnknown with no error. A damaged section table or short file also gives an error.
    struct Case {
        const char* what;
        std::string bytes;
        PeEntry entry;
        std::string error;
    } cases[] = {
        {"PE32+ exporting VSTPluginMain", x64.bytes, PeEntry::kExported, ""},
        {"PE32 exporting VSTPluginMain", CPeBytes(L"fixture_plugin_x86.dll").bytes,
         PeEntry::kExported, ""},
        {"exporting only main", CPeBytes(L"fixture_main_only.dll").bytes, PeEntry::kExported, ""},
        {"exporting a helper only", CPeBytes(L"fixture_not_plugin.dll").bytes, PeEntry::kMissing,
         ""},
        {"the entry's name one letter off",
         patched(L"fixture_plugin.dll",
                 [](CPeBytes* pe) {
                     // The search includes the terminating zero, 14 bytes, so it matches the exact
                     // export name and not a longer name that starts with it. Index 12 is the
                     // name's last letter, n.
                     size_t name = pe->bytes.find(std::string("VSTPluginMain", 14));
                     ASSERT_NE(name, std::string::npos);
                     pe->bytes[name + 12] = 'N';
                 }),
         PeEntry::kMissing, ""},
        {"no export directory",
         patched(L"fixture_plugin.dll",
                 [](CPeBytes* pe) {
                     // A zero RVA and a zero size together mark the export directory as absent.
                     // That reads as kMissing, not as an unreadable table.
                     pe->Set32(pe->ExportEntry(), 0);
                     pe->Set32(pe->ExportEntry() + 4, 0);
                 }),
         PeEntry::kMissing, ""},
        {"directory RVA outside every section",
         patched(L"fixture_not_plugin.dll",
                 [](CPeBytes* pe) { pe->Set32(pe->ExportEntry(), 0x7FFF0000); }),
         PeEntry::kUnknown, ""},
        {"directory size past its section",
         patched(L"fixture_not_plugin.dll",
                 [](CPeBytes* pe) { pe->Set32(pe->ExportEntry() + 4, 0x7FFF0000); }),
         PeEntry::kUnknown, ""},
        {"NumberOfNames overrunning the file",
         patched(L"fixture_not_plugin.dll",
                 [](CPeBytes* pe) { pe->Set32(pe->ExportDirectory() + 24, 0x01000000); }),
         PeEntry::kUnknown, ""},
        {"name RVA out of the file",
         patched(L"fixture_not_plugin.dll",
                 [](CPeBytes* pe) { pe->Set32(pe->FirstNameRvaField(), 0x7FFF0000); }),
         PeEntry::kUnknown, ""},
        {"export section's raw data ending before the table",
         patched(L"fixture_not_plugin.dll",
                 [](CPeBytes* pe) {
                     // Offset 16 of a section header is SizeOfRawData. Zeroing it leaves the
                     // export table with no file bytes behind it.
                     size_t section = pe->SectionHeaderOf(pe->Get32(pe->ExportEntry()));
                     pe->Set32(section + 16, 0);
                 }),
         PeEntry::kUnknown, ""},
        // Sizes summing past 4 GiB: no file was ever that long, its table is damaged.
        {"a section's raw data far past the file",
         patched(L"fixture_plugin.dll",
                 [](CPeBytes* pe) {
                     // Offset 20 is PointerToRawData. 0xF0000000 is 4026531840, and adding the
                     // size 0xDDC00000 gives 7746879488, past 4 GiB. The message shows the sum
                     // without wrapping, so the end is computed wider than 32 bits.
                     size_t section = pe->SectionHeaderOf(pe->Get32(pe->ExportEntry()));
                     pe->Set32(section + 20, 0xF0000000);
                     pe->Set32(section + 16, 0xDDC00000);
                 }),
         PeEntry::kUnknown,
         "damaged: its section table points beyond the end of the file (section " + exportName +
             " at bytes 4026531840 to 7746879488 of " + std::to_string(x64.bytes.size()) + ")"},
        {"a section overlapping another, past the end",
         patched(L"fixture_plugin.dll",
                 [](CPeBytes* pe) {
                     // 0x400 is 1024, and 1024 plus 0x10000000 (268435456) is 268436480, the end
                     // the message quotes. This section starts inside the file and runs far past
                     // its end.
                     size_t section = pe->SectionHeaderOf(pe->Get32(pe->ExportEntry()));
                     pe->Set32(section + 20, 0x400);
                     pe->Set32(section + 16, 0x10000000);
                 }),
         PeEntry::kUnknown,
         "damaged: its section table points beyond the end of the file (section " + exportName +
             " at bytes 1024 to 268436480 of " + std::to_string(x64.bytes.size()) + ")"},
        {"the first few KB", x64.bytes.substr(0, 4096), PeEntry::kUnknown,
         "truncated: 4096 of " + std::to_string(sectionsEnd) + " bytes"},
        {"the first few hundred bytes", x64.bytes.substr(0, 300), PeEntry::kUnknown,
         "truncated: 300 of " + headersNeed + " bytes"},
    };
    // Export tables are read only when entry names are passed. The last check ties architecture to
    // error: a case with an error must give kNone, and a clean case must give an architecture.
    for (const Case& c : cases) {
        PeInfo info = ClassifyPeBytes(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                      c.bytes.size(), EffectFormat().entryNames);
        EXPECT_EQ(info.entry, c.entry) << c.what;
        EXPECT_EQ(info.error, c.error) << c.what;
        EXPECT_EQ(info.arch == PeArch::kNone, !c.error.empty()) << c.what;
    }
}

// The same classifier reading from disk: built fixtures, a 100-byte copy, a missing file, and a
// file held open without sharing.
TEST(PeRouting, RealFilesAndBrokenCopies) {
    CScratchFolder folder;
    std::wstring truncated = folder.Path() + L"\\truncated.dll";
    std::string dll;
    ASSERT_TRUE(ReadWholeFile(BuiltFile(L"fixture_plugin.dll"), &dll));
    std::string error;
    // A 100-byte copy holds the MZ header but not the PE header its offset points to, so it reads
    // as truncated.
    ASSERT_TRUE(WriteFileAtomically(truncated, dll.substr(0, 100), &error));

    EXPECT_EQ(ClassifyPeFile(BuiltFile(L"fixture_plugin.dll")).arch, PeArch::kX64);
    EXPECT_EQ(ClassifyPeFile(BuiltFile(L"fixture_plugin.dll"), EffectFormat().entryNames).entry,
              PeEntry::kExported);
    EXPECT_EQ(ClassifyPeFile(BuiltFile(L"fixture_plugin_x86.dll")).arch, PeArch::kX86);
    EXPECT_EQ(ClassifyPeFile(BuiltFile(L"fixture_not_plugin.dll"), EffectFormat().entryNames).entry,
              PeEntry::kMissing);
    PeInfo cut = ClassifyPeFile(truncated);
    EXPECT_EQ(cut.error.substr(0, 16), "truncated: 100 o");
    // The cut file could be opened, so it is not unreadable. That flag marks only files whose open
    // failed.
    EXPECT_FALSE(cut.unreadable);

    // What cannot be opened is unreadable, with the system's reason.
    PeInfo missing = ClassifyPeFile(folder.Path() + L"\\missing.dll");
    EXPECT_TRUE(missing.unreadable);
    EXPECT_EQ(missing.error, "Cannot open the file: " + DescribeSystemError(ERROR_FILE_NOT_FOUND));
    // Share mode 0 denies every other open while locked holds the handle. The classifier's own
    // open then fails with a sharing violation.
    CUniqueFile locked(CreateFileW(truncated.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(locked.IsValid());
    PeInfo busy = ClassifyPeFile(truncated);
    EXPECT_TRUE(busy.unreadable);
    EXPECT_EQ(busy.error, "Cannot open the file: " + DescribeSystemError(ERROR_SHARING_VIOLATION));
}

// The reader expects the server's fixed layout: a lone {, one member per line with each line
// ending in a comma, a shells block of nested lines, and a lone }.
TEST(ServerReportReader, ReadsTheServersExactText) {
    std::vector<std::string> lines = {
        "{",
        "  \"id\":        \"41424344\",",
        "  \"name\":      \"Caf\\u00c3\\u00a9 \\\"Amp\\\"\",",
        "  \"vendor\":    \"A\\/B\",",
        "  \"error\":     \"\",",
        "  \"numOutputs\":16,",
        "  \"wantsMidi\":  true,",
        "  \"category\":  10,",
        "  \"shells\": {",
        "        \"00000011\": \"First\",",
        "        \"80000001\": \"Line\\nFeed\",",
        "  },",
        "}",
    };
    ServerReport report;
    std::string error;
    ASSERT_TRUE(ParseServerReport(lines, &report, &error)) << error;
    EXPECT_EQ(report.values["id"], "41424344");
    EXPECT_EQ(report.values["name"], "Caf\xC3\xA9 \"Amp\"");  // widened UTF-8 bytes recovered
    EXPECT_EQ(report.values["vendor"], "A/B");
    EXPECT_EQ(report.values["error"], "");
    // Numbers and booleans are kept as their source text, so every entry in values is a string.
    EXPECT_EQ(report.values["numOutputs"], "16");
    EXPECT_EQ(report.values["wantsMidi"], "true");
    // shells keeps its pairs in report order, with escapes such as \n decoded in the names.
    EXPECT_EQ(report.shells, (std::vector<std::pair<std::string, std::string>>{
                                 {"00000011", "First"}, {"80000001", "Line\nFeed"}}));

    // Each malformed report is paired with its exact error. The cases cover no lines, no closing
    // brace, a missing comma, an unknown escape, an unclosed shells block and a line of no known
    // form.
    struct Bad {
        std::vector<std::string> lines;
        const char* error;
    } bad[] = {
        {{}, "the report does not start with {"},
        {{"{", "  \"id\":        \"1\","}, "the report has no closing }"},
        {{"{", "  \"id\":        \"1\"", "}"}, "member line does not end in a comma"},
        {{"{", "  \"name\":      \"bad \\q\",", "}"}, "bad escape in a string"},
        {{"{", "  \"shells\": {", "}"}, "the report ends early"},
        {{"{", "garbage", "}"}, "unreadable report line: garbage"},
    };
    // One report object is reused for every case. Only the false return and the message are
    // checked.
    for (const Bad& b : bad) {
        EXPECT_FALSE(ParseServerReport(b.lines, &report, &error));
        EXPECT_EQ(error, b.error);
    }
}

// A plug-in that talks for ever fills no memory: the tail of progress lines,
// the first distinct warnings and a bounded report are all that is kept.
TEST(RequestOutput, KeepsBoundedLinesOfAChattyServer) {
    // Each pass adds four lines: one progress line, one warning repeated every pass, one of 300
    // warnings in turn, and one line with no level prefix. That makes 400000 lines over 100000
    // passes.
    RequestOutput output;
    for (int i = 0; i < 100000; ++i) {
        output.Add("info:Audio master callback: 3 - audioMasterIdle " + std::to_string(i));
        output.Add("warn:Unhandled audioMaster opCode - 99");
        output.Add("warn:Unhandled audioMaster opCode - " + std::to_string(i % 300));
        output.Add("no level " + std::to_string(i));
    }
    // The test allows the kept progress lines to reach twice the tail size. It fixes only that
    // upper bound and that the newest line is still there to report as the last stage.
    EXPECT_LE(output.info.size(), 2 * RequestOutput::kInfoTail);
    EXPECT_EQ(output.LastStage(), "Audio master callback: 3 - audioMasterIdle 99999");
    // Warnings are kept in order of first appearance, without repeats, up to the cap. The fixed
    // opCode 99 came first, then opCode 0 from the first pass; later copies of 99 add nothing.
    ASSERT_EQ(output.warnings.size(), RequestOutput::kDistinctWarnings);
    EXPECT_EQ(output.warnings[0], "Unhandled audioMaster opCode - 99");
    EXPECT_EQ(output.warnings[1], "Unhandled audioMaster opCode - 0");
    EXPECT_LE(output.other.size(), 2 * RequestOutput::kOtherTail);
    EXPECT_EQ(output.other.back(), "no level 99999");
    size_t kept = output.info.size() + output.warnings.size() + output.other.size();
    // Every line is either kept or counted as dropped, so together they account for all 4 × 100000
    // lines.
    EXPECT_EQ(kept + output.droppedLines, 400000u);
}

// Plug-in text arrives as UTF-16 units. When all units fit in a byte, they are taken as bytes:
// read as UTF-8 where that is valid and as Windows-1252 otherwise. A unit above 0xFF makes the
// text real UTF-16, taken as it stands.
TEST(ServerReportReader, PluginTextRecovery) {
    struct Case {
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {u"plain", "plain"},
        {u"Caf\u00c3\u00a9", "Caf\xC3\xA9"},        // UTF-8 bytes widened one by one
        {u"Caf\u00e9", "Caf\xC3\xA9"},              // a Windows-1252 byte: U+00E9
        {u"\u00e2\u0082\u00ac", "\xE2\x82\xAC"},    // the euro sign's three bytes
        {u"\u00c0\u0080", "\xC3\x80\xE2\x82\xAC"},  // overlong forms are not UTF-8
        {u"\u20ac", "\xE2\x82\xAC"},                // real UTF-16 stays as it is
        {std::u16string(1, char16_t(0xD83C)) + char16_t(0xDFB9), "\xF0\x9F\x8E\xB9"},
        {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
        // Bytes that are no UTF-8 are Windows-1252, the code page plug-ins write in.
        {u"\u0093Hi\u0094 \u0080 \u00e9", "\xE2\x80\x9CHi\xE2\x80\x9D \xE2\x82\xAC \xC3\xA9"},
        // The same bytes in valid UTF-8 stay UTF-8: U+2019 is E2 80 99.
        {u"\u00e2\u0080\u0099", "\xE2\x80\x99"},
        // Beside a unit above 0xFF the text is real UTF-16, taken as it is.
        {u"\u0080\u20ac", "\xC2\x80\xE2\x82\xAC"},
    };
    // A full surrogate pair becomes one four-byte character, while a lone high surrogate becomes
    // U+FFFD, EF BF BD.
    for (const Case& c : cases) {
        EXPECT_EQ(PluginTextToUtf8(c.units), c.utf8);
    }
}

// Every high byte alone against the system's own Windows-1252 table, which
// keeps the five undefined bytes as U+0081 and so on where we write U+FFFD.
TEST(ServerReportReader, HighBytesReadAsWindows1252) {
    // The system's conversion passes the bytes it has no character for through as units 0x80 to
    // 0x9F. For those the scanner is expected to write the replacement mark, and for every other
    // byte the system's character in UTF-8.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char narrow = static_cast<char>(byte);
        wchar_t wide = 0;
        // One byte must yield exactly one UTF-16 unit. The assertion stops the test if the system
        // table ever gives otherwise.
        ASSERT_EQ(MultiByteToWideChar(1252, 0, &narrow, 1, &wide, 1), 1);
        std::string expected =
            wide >= 0x80 && wide <= 0x9F ? "\xEF\xBF\xBD" : Utf8(std::wstring(1, wide));
        // The byte is given to PluginTextToUtf8 as a one-unit text of the same value.
        EXPECT_EQ(PluginTextToUtf8(std::u16string(1, char16_t(byte))), expected) << byte;
    }
}

// What a request's lines make of the record when the server cut a shell's list.
TEST(PluginRecord, ShellListCutByTheServer) {
    // The stopped marker as an info line. Each case appends a count and reason to it.
    const std::string stopped = std::string("info:") + wire::kShellListingStopped;
    // members is how many distinct shell members the report lists. inWarning holds the pieces the
    // second warning must contain when the list was cut.
    struct Case {
        const char* what;
        std::vector<std::string> info;
        int members;
        bool cut;
        std::vector<std::string> inWarning;
    } cases[] = {
        {"ended", {"info:Found shell: 00000001 - A"}, 1, false, {}},
        {"cut, all different",
         {stopped + "3 answers: the plug-in never ended it"},
         3,
         true,
         {"more than 3 shell members", "first 3"}},
        {"cut, repeating",
         {stopped + "16384 answers: the plug-in never ended it"},
         1,
         true,
         {"first 16384 answers", "(1 different members)"}},
        {"the text inside another line",
         {"info:Found shell: 00000001 - " + std::string(wire::kShellListingStopped) + "3"},
         1,
         false,
         {}},
    };
    for (const Case& c : cases) {
        RequestResult result;
        for (const std::string& line : c.info) {
            result.output.Add(line);
        }
        // Every case carries this one server warning, so warnings[0] is always it, and a cut list
        // adds exactly one warning after it.
        result.output.Add("warn:from the server");
        // Lines prefixed >: carry the report itself. They are fed through Add the same way as the
        // info and warn lines.
        for (const char* line : {">:{", ">:  \"category\":  10,", ">:  \"shells\": {"}) {
            result.output.Add(line);
        }
        for (int i = 1; i <= c.members; ++i) {
            char line[64];
            // %08X writes each member id as eight hex digits, 00000001 upward, with names M1, M2
            // and so on.
            snprintf(line, sizeof(line), ">:        \"%08X\": \"M%d\",", i, i);
            result.output.Add(line);
        }
        result.output.Add(">:  },");
        result.output.Add(">:}");
        PluginRecord record = NewRecord(L"C:\\shell.dll", "x64", FileStamp());
        std::vector<PluginRecord> listed;
        // FillFromResult reads the report out of the output lines, puts the shell's members into
        // listed, and marks the record cut only for an info line that begins with the marker. The
        // same text inside a Found shell line leaves it uncut.
        FillFromResult(&record, result, ScanLimits(), &listed);
        EXPECT_EQ(record.status, "ok") << c.what;
        EXPECT_EQ(listed.size(), size_t(c.members)) << c.what;
        EXPECT_EQ(record.membersTruncated.value_or(false), c.cut) << c.what;
        const std::vector<std::string> warnings =
            record.warnings.value_or(std::vector<std::string>());
        // An uncut list keeps only the server's warning. A cut list adds one describing the cut,
        // quoting the count and, when answers repeated, how many members were distinct.
        ASSERT_EQ(warnings.size(), c.cut ? 2u : 1u) << c.what;
        EXPECT_EQ(warnings[0], "from the server") << c.what;
        for (const std::string& part : c.inWarning) {
            EXPECT_NE(warnings[1].find(part), std::string::npos) << c.what << ": " << warnings[1];
        }
        // The table itself tells the reader that the list was cut short, and says nothing when it
        // was not.
        std::string table = FormatTable({record}, false);
        EXPECT_EQ(table.find("shell list cut short") != std::string::npos, c.cut) << table;
    }
}

// Loads a cache file of that text beside a scratch folder's other files.
std::string LoadCache(const CScratchFolder& folder, const std::string& text, CResultCache* cache) {
    std::wstring path = folder.Path() + L"\\cache.json";
    std::string error;
    EXPECT_TRUE(WriteFileAtomically(path, text, &error)) << error;
    std::string warning;
    bool clean = cache->Load(path, &warning);
    EXPECT_EQ(clean, warning.empty()) << warning;
    return warning;
}

// A stamp for an existing file. The lookups below show a Find with a different modified time
// missing its entry.
FileStamp Stamp(uint64_t size, uint64_t modified) {
    FileStamp stamp;
    stamp.size = size;
    stamp.modified = modified;
    stamp.exists = true;
    return stamp;
}

// A cache line's fields after its path.
std::string CacheEntry(const std::string& size, const std::string& modified,
                       const std::string& record) {
    // Fields are pasted in as raw JSON text, unquoted, so a test can put a string, null or an
    // oversized number where a number belongs.
    return R"("size": )" + size + R"(, "modified": )" + modified + R"(, "record": )" + record;
}

// The path goes between the quotes unescaped, so callers pass JSON-escaped paths: the C++ literal
// C:\\\\good.dll puts C:\\good.dll into the JSON, which reads back as C:\good.dll.
std::string CacheLine(const std::string& path, const std::string& entry) {
    return R"({"path": ")" + path + R"(", )" + entry + "}\n";
}

// The header line of the line-per-entry cache format. Each following line is one entry object.
const char kCacheHeader[] = "{\"version\": 2}\n";

// A cache file whose lines are good.dll's (well formed) and those given.
std::string CacheText(const std::string& badLines) {
    // good.dll's record has a name and one member, so a load that kept it can be checked field by
    // field.
    return kCacheHeader +
           CacheLine("C:\\\\good.dll",
                     CacheEntry("10", "20",
                                R"({"path": "C:\\good.dll", "status": "ok", "name": "Good", )"
                                R"("members": [{"memberId": "00000001", "memberName": "One"}]})")) +
           badLines;
}

// A line for bad.dll made of the given entry fields.
std::string Bad(const std::string& entry) {
    return CacheLine("C:\\\\bad.dll", entry);
}

std::string BadRecord(const std::string& fields) {
    // A status-ok record with one wrong field added, so that field alone makes the line
    // unreadable.
    return Bad(CacheEntry("10", "20", R"({"status": "ok", )" + fields + "}"));
}

// Every wrong shape a line can take is left out, with one warning for the
// run; the good line beside it is kept, and the cache saves and loads again.
TEST(ResultCache, EntriesOfTheWrongShapeAreLeftOut) {
    const std::string ok = R"({"status": "ok"})";
    // unreadable is how many lines should be set aside. It picks the warning's wording: singular
    // for 1, plural otherwise.
    struct Case {
        const char* what;
        std::string lines;
        size_t unreadable;
    } cases[] = {
        {"size a string", Bad(CacheEntry(R"("10")", "20", ok)), 1},
        {"size null", Bad(CacheEntry("null", "20", ok)), 1},
        {"size negative", Bad(CacheEntry("-10", "20", ok)), 1},
        {"size beyond 64 bits", Bad(CacheEntry("18446744073709551616", "20", ok)), 1},
        {"size beyond a double", Bad(CacheEntry("1" + std::string(400, '0'), "20", ok)), 1},
        {"size beyond a double, as an exponent", Bad(CacheEntry("1e400", "20", ok)), 1},
        {"size a fraction", Bad(CacheEntry("10.0", "20", ok)), 1},
        {"size missing", Bad(R"("modified": 20, "record": {"status": "ok"})"), 1},
        {"modified a string", Bad(CacheEntry("10", R"("20")", ok)), 1},
        {"modified negative", Bad(CacheEntry("10", "-20", ok)), 1},
        {"modified an object", Bad(CacheEntry("10", "{}", ok)), 1},
        {"record missing", Bad(R"("size": 10, "modified": 20)"), 1},
        {"record null", Bad(CacheEntry("10", "20", "null")), 1},
        {"record a string", Bad(CacheEntry("10", "20", R"("ok")")), 1},
        {"record an array", Bad(CacheEntry("10", "20", "[]")), 1},
        {"the line's path a number", R"({"path": 7, )" + CacheEntry("10", "20", ok) + "}\n", 1},
        {"line a number", "5\n", 1},
        {"line null", "null\n", 1},
        {"line an array", "[10, 20]\n", 1},
        {"line not JSON", "C:\\bad.dll 10 20 ok\n", 1},
        {"status a number", Bad(CacheEntry("10", "20", R"({"status": 7})")), 1},
        {"status null", Bad(CacheEntry("10", "20", R"({"status": null})")), 1},
        {"status missing", Bad(CacheEntry("10", "20", R"({"name": "X"})")), 1},
        {"status empty", Bad(CacheEntry("10", "20", R"({"status": ""})")), 1},
        {"status of no scan", Bad(CacheEntry("10", "20", R"({"status": "cached"})")), 1},
        {"path a number", BadRecord(R"("path": 1)"), 1},
        {"name null", BadRecord(R"("name": null)"), 1},
        {"vendor an object", BadRecord(R"("vendor": {})"), 1},
        {"error an array", BadRecord(R"("error": ["x"])"), 1},
        {"dumpPath a boolean", BadRecord(R"("dumpPath": true)"), 1},
        {"cached a number", BadRecord(R"("cached": 1)"), 1},
        {"fileSize negative", BadRecord(R"("fileSize": -1)"), 1},
        {"category a string", BadRecord(R"("category": "1")"), 1},
        {"category a fraction", BadRecord(R"("category": 1.5)"), 1},
        {"wantsMidi a string", BadRecord(R"("wantsMidi": "true")"), 1},
        {"scanSeconds a string", BadRecord(R"("scanSeconds": "0.3")"), 1},
        {"membersTruncated a number", BadRecord(R"("membersTruncated": 1)"), 1},
        {"warnings a string", BadRecord(R"("warnings": "careful")"), 1},
        {"warnings holding a number", BadRecord(R"("warnings": ["a", 2])"), 1},
        {"windows holding null", BadRecord(R"("windows": [null])"), 1},
        {"crash a string", BadRecord(R"("crash": "0xC0000005")"), 1},
        {"crash code a number", BadRecord(R"("crash": {"code": 5, "what": ""})"), 1},
        {"buses holding a string",
         BadRecord(R"("buses": {"audioInputs": "1", "audioOutputs": 1, "eventInputs": 0, )"
                   R"("eventOutputs": 0})"),
         1},
        {"dialog an array", BadRecord(R"("dialog": [])"), 1},
        {"members an object", BadRecord(R"("members": {"a": {}})"), 1},
        {"members holding a string", BadRecord(R"("members": ["One"])"), 1},
        {"a member's name a number", BadRecord(R"("members": [{"memberName": 1}])"), 1},
        {"a member's status null", BadRecord(R"("members": [{"status": null}])"), 1},
        {"a member with members", BadRecord(R"("members": [{"members": []}])"), 1},
        {"three bad lines",
         Bad("null") + "1\n" + Bad(CacheEntry("10", "20", R"({"status": ["ok"]})")), 3},
    };
    CScratchFolder folder;
    for (const Case& c : cases) {
        // Each case gets a fresh cache object, but LoadCache rewrites the one cache.json on disk.
        CResultCache cache;
        std::string warning = LoadCache(folder, CacheText(c.lines), &cache);
        EXPECT_EQ(warning, c.unreadable == 1
                               ? "1 cache entry was unreadable; its DLL will be scanned again"
                               : std::to_string(c.unreadable) +
                                     " cache entries were unreadable; their DLLs will be "
                                     "scanned again")
            << c.what;
        PluginRecord record;
        // bad.dll must be absent from the cache altogether, not stored with a partly read record.
        EXPECT_FALSE(cache.Find(L"C:\\bad.dll", Stamp(10, 20), &record)) << c.what;
        // continue rather than an assertion, so the remaining cases still run after one loses the
        // good entry.
        if (!cache.Find(L"C:\\good.dll", Stamp(10, 20), &record)) {
            ADD_FAILURE() << c.what << ": the good entry is lost";
            continue;
        }
        EXPECT_EQ(record.name, "Good") << c.what;
        ASSERT_TRUE(record.members && record.members->size() == 1) << c.what;
        EXPECT_EQ(record.members->front().memberName, "One") << c.what;

        // Saved without the bad line, it loads again without a warning.
        EXPECT_TRUE(cache.Save()) << cache.SaveError();
        // Save writes back to the path it loaded from. Loading that file again with no warning
        // shows the bad line was dropped, not copied.
        CResultCache again;
        std::string text;
        EXPECT_TRUE(ReadWholeFile(folder.Path() + L"\\cache.json", &text));
        EXPECT_EQ(LoadCache(folder, text, &again), "") << c.what;
        EXPECT_TRUE(again.Find(L"C:\\good.dll", Stamp(10, 20), &record)) << c.what;
    }
}

// Fields this program does not write are ignored, however deep they nest;
// a later line for a path replaces an earlier one.
TEST(ResultCache, UnknownFieldsAndRepeatedPaths) {
    // One hundred thousand nested brackets inside an unknown field. The load must skip them with
    // no warning and keep the line's known fields.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    CScratchFolder folder;
    CResultCache cache;
    // Both lines are for bad.dll. The second, crashed, must replace the first.
    EXPECT_EQ(
        LoadCache(
            folder,
            CacheText(Bad(CacheEntry("10", "20", R"({"status": "ok", "extra": )" + deep + "}")) +
                      Bad(CacheEntry("10", "20", R"({"status": "crashed"})"))),
            &cache),
        "");
    PluginRecord record;
    ASSERT_TRUE(cache.Find(L"C:\\bad.dll", Stamp(10, 20), &record));
    EXPECT_EQ(record.status, "crashed");
}

// A file that is not our cache at all is set aside as a whole; nothing in
// it throws, and the run starts a new cache. The first version's single
// document is read as it stands.
TEST(ResultCache, FilesOfTheWrongShapeStartANewCache) {
    // An entry in the first version's form: keyed by its path inside a single entries object.
    const std::string entry =
        R"("C:\\good.dll": {"size": 10, "modified": 20, "record": {"status": "ok"}})";
    // The same entry in the second version's form, one line after a header.
    const std::string line =
        CacheLine("C:\\\\good.dll", CacheEntry("10", "20", R"({"status": "ok"})"));
    // Each text must be refused whole: empty or not JSON, the wrong root, an entries document
    // whose version is missing or not the integer 1, entries of the wrong type, a header other
    // than exactly version 2, a header with extra fields, or entry lines with no header.
    const std::string wrong[] = {
        "",
        "not JSON",
        "[]",
        "null",
        R"({"entries": {)" + entry + "}}",
        R"({"version": "1", "entries": {)" + entry + "}}",
        R"({"version": null, "entries": {)" + entry + "}}",
        R"({"version": 1.0, "entries": {)" + entry + "}}",
        R"({"version": 2, "entries": {)" + entry + "}}",
        R"({"version": 1})",
        R"({"version": 1, "entries": null})",
        R"({"version": 1, "entries": "C:\\good.dll"})",
        R"({"version": 1, "entries": [{)" + entry + "}]}",
        "{\"version\": 3}\n" + line,
        "{\"version\": \"2\"}\n" + line,
        "{\"version\": 2, \"entries\": {}}\n" + line,
        line,
    };
    CScratchFolder folder;
    for (const std::string& text : wrong) {
        CResultCache cache;
        EXPECT_EQ(LoadCache(folder, text, &cache),
                  "the cache file is not one this program wrote; starting a new one")
            << text;
        PluginRecord record;
        // Nothing from a refused file is used, not even an entry that would read well on its own.
        EXPECT_FALSE(cache.Find(L"C:\\good.dll", Stamp(10, 20), &record)) << text;
    }
    // The same entry in a file of the right shape is found, in either version.
    for (const std::string& text :
         {kCacheHeader + line, R"({"version": 1, "entries": {)" + entry + "}}"}) {
        CResultCache cache;
        EXPECT_EQ(LoadCache(folder, text, &cache), "") << text;
        PluginRecord record;
        EXPECT_TRUE(cache.Find(L"C:\\good.dll", Stamp(10, 20), &record)) << text;
        // The same path with a modified time one higher misses, so the stored stamp has to match
        // the file's.
        EXPECT_FALSE(cache.Find(L"C:\\good.dll", Stamp(10, 21), &record)) << text;
    }
}

// What a killed run appended to the journal is folded in: later lines win,
// a line it did not finish is ignored, a damaged one counted; Save writes it
// all into the cache file and removes the journal.
TEST(ResultCache, AJournalLeftByAKilledRunIsFoldedIn) {
    CScratchFolder folder;
    // The journal sits beside the cache under the cache's name plus .journal, which is where Load
    // finds it.
    std::wstring journal = folder.Path() + L"\\cache.json.journal";
    auto line = [](const char* path, const char* name) {
        return CacheLine(
            path,
            CacheEntry("10", "20", std::string(R"({"status": "ok", "name": ")") + name + "\"}"));
    };
    std::string error;
    // The journal holds a newer good.dll, a new entry, a line whose path is a number, and a torn
    // line cut after 30 characters with no newline.
    ASSERT_TRUE(WriteFileAtomically(journal,
                                    line("C:\\\\good.dll", "Newer") + line("C:\\\\new.dll", "New") +
                                        "{\"path\": 7}\n" +
                                        line("C:\\\\torn.dll", "Torn").substr(0, 30),
                                    &error));
    CResultCache cache;
    // The cache file's own bad line (status 5) and the journal's path-7 line make two unreadable
    // entries. The torn last line is not counted.
    EXPECT_EQ(LoadCache(folder, CacheText(Bad(CacheEntry("1", "2", R"({"status": 5})"))), &cache),
              "2 cache entries were unreadable; their DLLs will be scanned again")
        << "one bad line in the file, one in the journal";
    PluginRecord record;
    // good.dll's name is Newer because journal lines are applied after the cache file's lines.
    ASSERT_TRUE(cache.Find(L"C:\\good.dll", Stamp(10, 20), &record));
    EXPECT_EQ(record.name, "Newer");
    EXPECT_TRUE(cache.Find(L"C:\\new.dll", Stamp(10, 20), &record));
    EXPECT_FALSE(cache.Find(L"C:\\torn.dll", Stamp(10, 20), &record));

    PluginRecord stored;
    stored.status = "ok";
    // Store appends to the journal at once, before any Save.
    cache.Store(L"C:\\stored.dll", Stamp(3, 4), stored);
    EXPECT_NE(FileBytes(journal).find("stored.dll"), std::string::npos);
    ASSERT_TRUE(cache.Save()) << cache.SaveError();
    // Once Save has written every entry into cache.json, the journal file no longer exists.
    EXPECT_EQ(GetFileAttributesW(journal.c_str()), INVALID_FILE_ATTRIBUTES);
    CResultCache again;
    std::string warning;
    EXPECT_TRUE(again.Load(folder.Path() + L"\\cache.json", &warning)) << warning;
    EXPECT_TRUE(again.Find(L"C:\\stored.dll", Stamp(3, 4), &record));
    EXPECT_TRUE(again.Find(L"C:\\new.dll", Stamp(10, 20), &record));
}

// A flush the disk refuses is reported, not lost on the flushing thread; one
// with nothing written is not attempted at all.
TEST(BackgroundFlush, ReportsTheFirstFailedFlush) {
    CScratchFolder folder;
    std::wstring path = folder.Path() + L"\\journal";
    ASSERT_TRUE(WriteTestFile(path, "line\n"));
    // Opened for reading only: the system refuses to flush it.
    CUniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    // The flusher works on a handle opened for reading only, so a real flush attempt fails with
    // access denied.
    CBackgroundFlush flush(file.Get(), 10);
    // With nothing marked written, the wait must leave no error, which shows no flush was tried.
    Sleep(100);
    EXPECT_EQ(flush.Error(), 0u) << "nothing written, nothing flushed";
    // Written marks data pending, so the flusher's next pass attempts a flush and meets the
    // read-only handle.
    flush.Written();
    DWORD error = 0;
    // Polls up to 500 times, 10 ms apart, about five seconds, stopping at the first nonzero error.
    for (int i = 0; i < 500 && (error = flush.Error()) == 0; ++i) {
        Sleep(10);
    }
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// The check before a run: what WriteFileAtomically would meet, found
// without leaving anything behind.
TEST(FileIo, CheckWritableProbesWithoutTrace) {
    CScratchFolder folder;
    const std::wstring existing = folder.Path() + L"\\existing.json";
    const std::wstring readOnly = folder.Path() + L"\\read-only.json";
    const std::wstring notAFolder = folder.Path() + L"\\file.txt";
    std::string error;
    // existing.json.tmp is a stale temporary the check is expected to remove. file.txt is a plain
    // file that one case uses as if it were a folder.
    for (const std::wstring& path : {existing, readOnly, notAFolder, existing + L".tmp"}) {
        ASSERT_TRUE(WriteFileAtomically(path, "kept", &error)) << error;
    }
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    struct Case {
        const char* what;
        std::wstring path;
        std::string error;  // the start of the error; empty when writable
    } cases[] = {
        {"a new file", folder.Path() + L"\\new.json", ""},
        {"an existing file, a stale temporary beside it", existing, ""},
        {"a missing folder", folder.Path() + L"\\missing\\out.json",
         "cannot create " + Utf8(folder.Path()) + "\\missing\\out.json.tmp, err="},
        {"a file for a folder", notAFolder + L"\\out.json",
         "cannot create " + Utf8(notAFolder) + "\\out.json.tmp, err="},
        {"a folder", folder.Path(), Utf8(folder.Path()) + " is a folder"},
        {"a read-only file", readOnly, Utf8(readOnly) + " is read-only"},
    };
    for (const Case& c : cases) {
        error.clear();
        // The result and an empty error must agree, and the error must start with the expected
        // text. The system error number after err= is not fixed.
        EXPECT_EQ(CheckWritable(c.path, &error), c.error.empty()) << c.what;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what;
        EXPECT_EQ(error.empty(), c.error.empty()) << c.what << ": " << error;
    }
    // Nothing new, nothing changed, the stale temporary gone.
    std::vector<std::wstring> files = folder.Files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::wstring>{L"existing.json", L"file.txt", L"read-only.json"}));
    std::string text;
    EXPECT_TRUE(ReadWholeFile(existing, &text));
    EXPECT_EQ(text, "kept");
    // Clears the read-only attribute set above, returning the file to normal.
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(PluginRecord, IdentifierTextCategoryNamesTimesAndStatuses) {
    // FourCharacters prints an id's four bytes, high byte first, as text. It is expected to give
    // an empty string for these two ids, whose bytes include zeros and 0x80.
    EXPECT_EQ(FourCharacters(0x41424344), "ABCD");
    EXPECT_EQ(FourCharacters(0x45785379), "ExSy");
    EXPECT_EQ(FourCharacters(0x00000011), "");
    EXPECT_EQ(FourCharacters(0x80000001), "");
    // Category numbers map to fixed names; -1 gives an empty name.
    EXPECT_STREQ(CategoryName(-1), "");
    EXPECT_STREQ(CategoryName(1), "Effect");
    EXPECT_STREQ(CategoryName(10), "Shell");
    EXPECT_STREQ(CategoryName(11), "Generator");
    EXPECT_STREQ(CategoryName(12), "Other");
    // IsoTime counts 100-nanosecond ticks from the Windows FILETIME epoch, so 0 prints that
    // epoch's first second. 133000000000000000 ticks are 13300000000 seconds after it.
    EXPECT_EQ(IsoTime(0), "1601-01-01T00:00:00Z");
    // Failure and set-aside are disjoint: each of these five statuses is a failure and never set
    // aside, and notPlugin and skipped are set aside but not failures.
    for (const char* status : {"error", "crashed", "timeout", "blocked", "unsupported"}) {
        EXPECT_TRUE(IsFailure(status)) << status;
        EXPECT_FALSE(IsSetAside(status)) << status;
    }
    for (const char* status : {"notPlugin", "skipped"}) {
        EXPECT_FALSE(IsFailure(status)) << status;
        EXPECT_TRUE(IsSetAside(status)) << status;
    }
    EXPECT_EQ(IsoTime(133000000000000000ull), "2022-06-18T04:26:40Z");
}

// A window that cannot be pictured gives a reason and leaves no file.
TEST(WindowShot, NoWindowNoFileAndAReason) {
    CScratchFolder folder;
    std::wstring path = folder.Path() + L"\\none.png";
    std::string error;
    // A null window must fail with this exact reason and create no file at the path.
    EXPECT_FALSE(SaveWindowShot(nullptr, path, &error));
    EXPECT_EQ(error, "the window is gone");
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Discovery, FoldersRecursivelySortedWithoutRepeats) {
    CScratchFolder root;
    CreateDirectoryW((root.Path() + L"\\b").c_str(), nullptr);
    // Files in a subfolder, a DLL with an upper-case extension, and a text file that discovery
    // must skip.
    for (const wchar_t* name : {L"\\b\\two.DLL", L"\\One.dll", L"\\notes.txt", L"\\b\\three.dll"}) {
        ASSERT_TRUE(WriteTestFile(root.Path() + name, ""));
    }
    // The folder is given together with One.dll inside it and a missing file. One.dll is reached
    // twice, and the missing path comes back with an error rather than being dropped.
    std::vector<FoundPath> found =
        FindPlugins({root.Path(), root.Path() + L"\\One.dll", root.Path() + L"\\missing.dll"});
    std::vector<std::wstring> paths;
    for (const FoundPath& f : found) {
        paths.push_back(f.path.substr(root.Path().size()) + (f.error.empty() ? L"" : L" !"));
    }
    EXPECT_EQ(paths, (std::vector<std::wstring>{L"\\b\\three.dll", L"\\b\\two.DLL",
                                                L"\\missing.dll !", L"\\One.dll"}));
    for (const wchar_t* name : {L"\\b\\two.DLL", L"\\One.dll", L"\\notes.txt", L"\\b\\three.dll"}) {
        DeleteFileW((root.Path() + name).c_str());
    }
    RemoveDirectoryW((root.Path() + L"\\b").c_str());
}

// Every text the terminal gets from a record is one line of printable
// characters, whatever the plug-in or the file system handed over.
TEST(ConsoleOutput, OneLineCleansControlsAndBreaks) {
    const std::string mark = "\xEF\xBF\xBD";  // U+FFFD
    // OneLine turns each run of line breaks, including tab, VT, FF, NEL, U+2028 and U+2029, into
    // one space. Each other control character and each byte of invalid UTF-8 becomes U+FFFD.
    // Spaces and printable characters stay.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"Example Delay", "Example Delay"},
        {"Line one\nLine two", "Line one Line two"},
        {"a\r\n\tb", "a b"},  // a run of breaks is one space
        {"\n", " "},          // nothing is dropped out of sight
        {"end\r\n", "end "},  //
        {"a\x0B\x0C"
         "b",
         "a b"},              // vertical tab, form feed
        {"a \n b", "a   b"},  // spaces are text, kept
        {"\xC2\x85"
         "x",
         " x"},  // NEL, the C1 line break
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         "a b c"},  // line and paragraph separators
        {"a\xE2\x80\xA8\nb", "a b"},
        {"red\x1B[31m!", "red" + mark + "[31m!"},  // no escape sequence gets through
        {std::string("nul\0x", 5), "nul" + mark + "x"},
        {"x\x01\x02y", "x" + mark + mark + "y"},  // each control its own mark
        {"del\x7F", "del" + mark},
        {"\x7F\n", mark + " "},
        {"\xC2\x80\xC2\x9B\xC2\x9F", mark + mark + mark},  // C1 controls, CSI among them
        {"\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},          // no-break space and (c) stay
        {"\xE2\x82\xAC \xE2\x84\xA2", "\xE2\x82\xAC \xE2\x84\xA2"},
        {"\xF0\x9F\x8E\xB9", "\xF0\x9F\x8E\xB9"},
        {mark, mark},
        // Bytes that are no UTF-8 are marked byte by byte, never passed on.
        {"\x9B"
         "2J",
         mark + "2J"},
        {"\xC3", mark},
        {"\xC0\x80", mark + mark},
        {"\xED\xA0\x80", mark + mark + mark},
        {"\xE2\x82", mark + mark},
        {"\xF4\x90\x80\x80", mark + mark + mark + mark},
        {"\xFF"
         "a",
         mark + "a"},
    };
    // Invalid sequences are marked one byte at a time: the truncated E2 82 gives two marks, the
    // encoded surrogate ED A0 80 three, and F4 90 80 80, past U+10FFFF, four.
    for (const Case& c : cases) {
        EXPECT_EQ(OneLine(c.in), c.out) << testing::PrintToString(c.in);
    }
}

// Counts UTF-8 characters by skipping continuation bytes, the ones of the form 10xxxxxx, so a
// three-byte U+FFFD counts as one.
size_t Characters(const std::string& utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Texts with breaks and controls in every field the table prints keep each
// row one line, its columns where the heading has them.
TEST(ConsoleOutput, TableRowsStayOneLineAndInTheirColumns) {
    // A record with a line break, tab, escape sequence or bell in every printed field, plus a cut
    // member list holding one member.
    Json record = {
        {"path", "C:\\vst\\Odd\nName.dll"},
        {"architecture", "x64"},
        {"status", "crashed"},
        {"categoryName", "Effect"},
        {"name", "Line one\nLine two"},
        {"vendor", "Tab\there\x1B[2J"},
        {"error", "first line\r\nsecond line\x07"},
        {"dumpPath", "C:\\dumps\n\\x.mdmp"},
        {"membersTruncated", true},
        {"members", Json::array({Json{
                        {"memberId", "1\n2"}, {"memberName", "Member\none"}, {"status", "ok"}}})}};
    std::string table = FormatTable({RecordFrom(record)}, false);
    std::vector<std::string> lines = Lines(table);
    // Six lines: the heading, the file's row, its error, dump and note lines, and the member's
    // row.
    ASSERT_EQ(lines.size(), 6u) << table;
    const std::string mark = "\xEF\xBF\xBD";
    // The break in the path becomes a space, and the FILE column shows only the path's last part,
    // Odd Name.dll.
    EXPECT_EQ(lines[1], "crashed      x64  Effect     Line one Line two            Tab here" +
                            mark + "[2J         Odd Name.dll");
    EXPECT_EQ(lines[2], "             error: first line second line" + mark);
    EXPECT_EQ(lines[3], "             dump:  C:\\dumps \\x.mdmp");
    // The note line for the cut member list is checked only for its indent and label.
    EXPECT_EQ(lines[4].substr(0, 20), "             note:  ");
    EXPECT_EQ(lines[5],
              "ok                             Member one                                      "
              "member 1 2");
    // The file column starts where its heading does, counted in characters.
    const size_t fileColumn = Characters(lines[0].substr(0, lines[0].find("FILE")));
    EXPECT_EQ(Characters(lines[1].substr(0, lines[1].find("Odd Name.dll"))), fileColumn);
    EXPECT_EQ(Characters(lines[5].substr(0, lines[5].find("member 1"))), fileColumn);
    for (const std::string& line : lines) {
        EXPECT_EQ(OneLine(line), line) << "a control character left in " << line;
    }
    // One of two items done in 3 seconds gives about 3 seconds for the one left. Only the path's
    // last part is shown, with its escape byte marked.
    EXPECT_EQ(FormatProgress(1, 2, 3, "C:\\vst\\a\x1B]0;b.dll"),
              "[1/2] 0:03 elapsed, about 0:03 left  a" + mark + "]0;b.dll");
}

// A file none of whose plug-ins works reads as failed, and the counts agree;
// a file's one plug-in of its own name is one row; the plug-ins inside VST 3
// modules and CLAP files are not called shell members.
TEST(ConsoleOutput, FilesAreJudgedByThePluginsInside) {
    // A member whose id, member name and name are all the same text. Any status but ok gets an
    // error of that name plus broke.
    auto member = [](const char* name, const char* status) {
        return Json{{"memberId", name},
                    {"memberName", name},
                    {"name", name},
                    {"status", status},
                    {"error", std::string(status) == "ok" ? "" : std::string(name) + " broke"}};
    };
    struct Case {
        const char* what;
        Json record;
        const char* status;  // after the conclusion
        const char* error;
    } cases[] = {
        {"all failed",
         {{"path", "C:\\p\\Suite.vst3"},
          {"format", "vst3"},
          {"name", "Suite"},
          {"status", "ok"},
          {"members", {member("A", "crashed"), member("B", "error"), member("C", "crashed")}}},
         "error",
         "All 3 of its plug-ins failed (2 crashed, 1 error)"},
        {"its only one, of its own name",
         {{"path", "C:\\p\\Solo.clap"},
          {"format", "clap"},
          {"name", "Solo"},
          {"status", "ok"},
          {"members", {member("Solo", "timeout")}}},
         "error",
         "Its only plug-in failed (timeout)"},
        {"a shell's only member",
         {{"path", "C:\\p\\Shell.dll"},
          {"format", "vst2"},
          {"name", "Shell"},
          {"status", "ok"},
          {"members", {member("M", "blocked")}}},
         "error",
         "Its only shell member failed (blocked)"},
        {"one works",
         {{"path", "C:\\p\\Mixed.dll"},
          {"format", "vst2"},
          {"name", "Mixed"},
          {"status", "ok"},
          {"members", {member("X", "crashed"), member("Y", "ok")}}},
         "ok",
         ""},
        {"not scanned, of the file's name",
         {{"path", "C:\\p\\Listed.vst3"},
          {"format", "vst3"},
          {"name", "Listed"},
          {"status", "ok"},
          {"members", {Json{{"memberId", "1"}, {"memberName", "Listed"}}}}},
         "ok",
         ""},
        {"the file failed itself",
         {{"path", "C:\\p\\Gone.clap"},
          {"format", "clap"},
          {"name", "Gone"},
          {"status", "crashed"},
          {"error", "its own"},
          {"members", {member("G", "error")}}},
         "crashed",
         "its own"},
    };
    std::vector<PluginRecord> records;
    for (Case& c : cases) {
        PluginRecord record = RecordFrom(c.record);
        // ConcludeFromMembers turns an ok file into error when every scanned member failed, and
        // counts their statuses in the message. A file with one ok member, one whose only member
        // was never scanned, and one that failed itself keep their own status.
        ConcludeFromMembers(&record);
        EXPECT_EQ(record.status, c.status) << c.what;
        EXPECT_EQ(record.error.value_or(""), c.error) << c.what;
        records.push_back(record);
    }
    // The file of one plug-in of its own name is one row: the plug-in's,
    // under the file's name; the others list their plug-ins below them.
    std::vector<std::string> lines = Lines(FormatTable(records, false));
    // Returns every table line that ends with the given text. Rows end in the file or member
    // label, so this finds a file's row or a member's.
    auto rowOf = [&](const std::string& file) {
        std::vector<std::string> rows;
        for (const std::string& line : lines) {
            if (line.size() >= file.size() &&
                line.compare(line.size() - file.size(), file.size(), file) == 0) {
                rows.push_back(line);
            }
        }
        return rows;
    };
    // Solo.clap's single member has the file's name, so it folds into one row with the member's
    // timeout status. The member's error line follows, and no separate plug-in Solo row appears.
    ASSERT_EQ(rowOf("Solo.clap").size(), 1u) << FormatTable(records, false);
    EXPECT_EQ(rowOf("Solo.clap")[0].substr(0, 8), "timeout ");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "             error: Solo broke"), lines.end());
    EXPECT_EQ(rowOf("plug-in Solo").size(), 0u);
    EXPECT_EQ(rowOf("Suite.vst3")[0].substr(0, 6), "error ");
    // A plug-in listed but not scanned tells nothing: its file keeps its row.
    ASSERT_EQ(rowOf("Listed.vst3").size(), 1u);
    EXPECT_EQ(rowOf("Listed.vst3")[0].substr(0, 3), "ok ");
    // Suite.vst3's members are labelled class, not shell member: exactly one row ends in class A.
    EXPECT_EQ(rowOf("class A").size(), 1u);

    // By format, Mixed and Shell are the two DLLs, Suite and Listed the VST 3 modules, and Solo
    // and Gone the CLAP files. By status, Mixed and Listed are ok, Suite, Solo and Shell are
    // error, and Gone crashed.
    Summary summary = Summarize(records);
    EXPECT_EQ(summary.FilesOf(PluginFormat::kVst2), 2);
    EXPECT_EQ(summary.FilesOf(PluginFormat::kVst3), 2);
    EXPECT_EQ(summary.FilesOf(PluginFormat::kClap), 2);
    EXPECT_EQ(summary.Files("ok"), 2);
    EXPECT_EQ(summary.Files("error"), 3);
    EXPECT_EQ(summary.Files("crashed"), 1);
    std::string text = FormatSummary(summary, 1.0);
    EXPECT_NE(text.find("2 DLLs, 2 VST 3 modules, 2 CLAP files: 2 ok, 3 error, 1 crashed"),
              std::string::npos)
        << text;
    // Three scanned shell members (M, X, Y) and five scanned plug-ins in modules and CLAP files
    // (A, B, C, Solo, G); Listed's unscanned class is not counted. Failures: 2 error (B, G), 3
    // crashed (A, C, X), 1 timeout, 1 blocked.
    EXPECT_NE(text.find("; 3 shell members and 5 plug-ins inside VST 3 modules and CLAP files "
                        "scanned (2 error, 3 crashed, 1 timeout, 1 blocked);"),
              std::string::npos)
        << text;
    // A single member takes the singular wording.
    EXPECT_NE(FormatSummary(Summarize({records[2]}), 1.0).find("; 1 shell member scanned"),
              std::string::npos);
    // Only the files whose plug-ins were scanned hold them: a module whose
    // class was listed alone is no holder.
    text = FormatSummary(Summarize({records[1], records[4]}), 1.0);
    // Solo and Listed together: only Solo's scanned plug-in counts, so only CLAP files are named
    // as holders.
    EXPECT_NE(text.find("; 1 plug-in inside CLAP files scanned"), std::string::npos) << text;
}

TEST(PluginKind, FirstKindInOrderOfPrecedence) {
    const std::vector<std::pair<const char*, const char*>> meanings = {
        {"Instrument", kind::kInstrument}, {"Fx", kind::kEffect}};
    // The first match in the order of meanings wins, not the order of the given kinds: Instrument
    // beats Fx although Fx is listed first. Matching ignores case (fx), and unknown kinds such as
    // EQ are skipped.
    EXPECT_EQ(FirstKindAmong({"Fx", "Instrument"}, meanings), kind::kInstrument);
    EXPECT_EQ(FirstKindAmong({"fx", "EQ"}, meanings), kind::kEffect);
    EXPECT_EQ(FirstKindAmong({"EQ"}, meanings), "");
    EXPECT_EQ(FirstKindAmong({}, meanings), "");
    // KindLabel gives display text for a kind, and empty text for no kind.
    EXPECT_EQ(KindLabel(kind::kNoteEffect), "Note effect");
    EXPECT_EQ(KindLabel(""), "");
}

}  // namespace
