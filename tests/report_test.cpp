/*
 * Checks the text WriteReport prints for a ScanResult, captured from the channel: every line
 * starts with ">:", fields come in a fixed order with fixed padding, and a shells object appears
 * only for the shell category. Texts are escaped so each line stays printable ASCII, which a
 * random round checks with a fixed seed so it repeats. The last two tests check ScanResult itself:
 * what a new one holds, and that destroying it drops each reference its texts and shells took.
 */
#include <gtest/gtest.h>

#include <random>

#include "foundation/platform.h"
#include "report/scan_result.h"
#include "test_support.h"

namespace {

// Spliced into each expected report, so the tests pass on whichever platform the build targets.
const std::string kPlatform = Utf8(VSM_PLATFORM_WORD);

// The capture is made before WriteReport runs, so the report's output lands in it.
std::string Report(const ScanResult& result) {
    CChannelCapture capture;
    WriteReport(result);
    return capture.Take();
}

// Returns a raw new shell; once added to a ScanResult's shells it is released with the result, as
// the destruction test below counts.
CShellInfo* Shell(int32_t id, const wchar_t* name) {
    CShellInfo* shell = new CShellInfo;
    shell->id = id;
    shell->name.Assign(name, static_cast<int>(wcslen(name)));
    return shell;
}

// With only an error set, id 0 still prints as eight hex digits, category stays -1, and no shells
// line appears.
TEST(Report, FailedLoad) {
    ScanResult result;
    // 31 is the text's length in characters; Assign is given it rather than finding an end.
    result.error.Assign(L"Failed to load library, err=126", 31);
    EXPECT_EQ(Report(result),
              ">:{\n"
              ">:  \"id\":        \"00000000\",\n"
              ">:  \"name\":      \"\",\n"
              ">:  \"vendor\":    \"\",\n"
              ">:  \"product\":   \"\",\n"
              ">:  \"version\":   \"\",\n"
              ">:  \"error\":     \"Failed to load library, err=126\",\n"
              ">:  \"numInputs\": 0,\n"
              ">:  \"numOutputs\":0,\n"
              ">:  \"wantsMidi\":  false,\n"
              ">:  \"sendsMidi\": false,\n"
              ">:  \"platform\":  \"" +
                  kPlatform +
                  "\",\n"
                  ">:  \"audio64\":   false,\n"
                  ">:  \"category\":  -1,\n"
                  ">:  \"synthEdit\": false,\n"
                  ">:}\n");
}

TEST(Report, SuccessfulScanWithTextsThatNeedEscaping) {
    ScanResult result;
    result.id = 255;
    result.name.Assign(L"Caf\u00e9 \"Amp\"", 11);
    result.vendor.Assign(L"A/B\\C", 5);
    result.product.Assign(L"Tab\there", 8);
    result.version.Assign(L"1.2.3.4", 7);
    result.numInputs = 2;
    result.numOutputs = 16;
    result.wantsMidi = true;
    result.sendsMidi = false;
    result.audio64 = true;
    result.synthEdit = true;
    result.category = 2;
    // Category 2 is not the shell category, so this shell must not reach the report.
    result.shells.Add(Shell(1, L"ignored unless category is 10"));
    EXPECT_EQ(Report(result),
              ">:{\n"
              ">:  \"id\":        \"000000FF\",\n"
              ">:  \"name\":      \"Caf\\u00e9 \\\"Amp\\\"\",\n"
              ">:  \"vendor\":    \"A\\/B\\\\C\",\n"
              ">:  \"product\":   \"Tab\\there\",\n"
              ">:  \"version\":   \"1.2.3.4\",\n"
              ">:  \"error\":     \"\",\n"
              ">:  \"numInputs\": 2,\n"
              ">:  \"numOutputs\":16,\n"
              ">:  \"wantsMidi\":  true,\n"
              ">:  \"sendsMidi\": false,\n"
              ">:  \"platform\":  \"" +
                  kPlatform +
                  "\",\n"
                  ">:  \"audio64\":   true,\n"
                  ">:  \"category\":  2,\n"
                  ">:  \"synthEdit\": true,\n"
                  ">:}\n");
}

// id -1 prints as FFFFFFFF; an empty shell list still prints its braces, and shells print in the
// order added with eight spaces after ">:", so 0x80000001 shows as 80000001 with no sign.
TEST(Report, ShellsObjectOnlyForCategory10) {
    const std::string head =
        ">:{\n"
        ">:  \"id\":        \"FFFFFFFF\",\n"
        ">:  \"name\":      \"Shell\",\n"
        ">:  \"vendor\":    \"\",\n"
        ">:  \"product\":   \"\",\n"
        ">:  \"version\":   \"\",\n"
        ">:  \"error\":     \"\",\n"
        ">:  \"numInputs\": 0,\n"
        ">:  \"numOutputs\":2,\n"
        ">:  \"wantsMidi\":  false,\n"
        ">:  \"sendsMidi\": false,\n"
        ">:  \"platform\":  \"" +
        kPlatform +
        "\",\n"
        ">:  \"audio64\":   false,\n"
        ">:  \"category\":  10,\n"
        ">:  \"synthEdit\": false,\n";
    ScanResult empty;
    empty.id = -1;
    empty.name.Assign(L"Shell", 5);
    empty.numOutputs = 2;
    empty.category = kCategoryShell;
    EXPECT_EQ(Report(empty), head + ">:  \"shells\": {\n>:  },\n>:}\n");

    ScanResult several;
    several.id = -1;
    several.name.Assign(L"Shell", 5);
    several.numOutputs = 2;
    several.category = kCategoryShell;
    several.shells.Add(Shell(0x11, L"First"));
    several.shells.Add(Shell(static_cast<int32_t>(0x80000001u), L"Top \"bit\""));
    several.shells.Add(Shell(0x22, L"Line\nfeed"));
    EXPECT_EQ(Report(several), head +
                                   ">:  \"shells\": {\n"
                                   ">:        \"00000011\": \"First\",\n"
                                   ">:        \"80000001\": \"Top \\\"bit\\\"\",\n"
                                   ">:        \"00000022\": \"Line\\nfeed\",\n"
                                   ">:  },\n"
                                   ">:}\n");
}

// Codes run from 1 to 0xFFFF, so no text holds a zero and any 40-unit text, control codes and lone
// surrogate halves included, must come out escaped.
TEST(Report, EveryLineIsPrintableAsciiForRandomTexts) {
    std::mt19937 random(99);
    auto randomText = [&] {
        std::wstring text;
        for (int i = 0; i < 40; ++i) {
            text.push_back(static_cast<wchar_t>(1 + random() % 0xFFFF));
        }
        return text;
    };
    for (int round = 0; round < 20; ++round) {
        ScanResult result;
        result.id = static_cast<int32_t>(random());
        std::wstring texts[] = {randomText(), randomText(), randomText(), randomText()};
        result.name.Assign(texts[0].c_str(), 40);
        result.vendor.Assign(texts[1].c_str(), 40);
        result.error.Assign(texts[2].c_str(), 40);
        result.category = kCategoryShell;
        result.shells.Add(Shell(static_cast<int32_t>(random()), texts[3].c_str()));
        std::string report = Report(result);
        int lines = 0;
        for (char c : report) {
            if (c == '\n') {
                ++lines;
                continue;
            }
            ASSERT_GE(static_cast<unsigned char>(c), 0x20);
            ASSERT_LE(static_cast<unsigned char>(c), 0x7E);
        }
        // 19 lines: the opening brace, 14 fields, the shells opening line, one shell, its closing
        // line and the final brace; a newline left unescaped would change the count.
        EXPECT_EQ(lines, 19);
    }
}

// Copies share one counted block: each of the five fields adds one reference (2), the 20 shells
// add 20 to the last text (21), and leaving the scope must bring every count back to 1.
TEST(ScanResult, DestroyingReleasesEveryTextAndShellOnce) {
    CCountedStringW texts[6];
    for (int i = 0; i < 6; ++i) {
        texts[i].Assign(L"text", 4);
    }
    {
        ScanResult result;
        result.name = texts[0];
        result.vendor = texts[1];
        result.product = texts[2];
        result.version = texts[3];
        result.error = texts[4];
        for (int i = 0; i < 20; ++i) {
            CShellInfo* shell = new CShellInfo;
            shell->name = texts[5];
            result.shells.Add(shell);
        }
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(texts[i].Block()->refs, 2);
        }
        EXPECT_EQ(texts[5].Block()->refs, 21);
    }
    for (const CCountedStringW& text : texts) {
        EXPECT_EQ(text.Block()->refs, 1);
    }
}

TEST(ScanResult, StartsInItsInitialState) {
    ScanResult result;
    EXPECT_EQ(result.id, 0);
    EXPECT_EQ(result.category, -1);
    // Unset texts return null from Get, not an empty string.
    EXPECT_EQ(result.name.Get(), nullptr);
    EXPECT_EQ(result.error.Get(), nullptr);
    EXPECT_EQ(result.shells.Count(), 0);
    EXPECT_FALSE(result.wantsMidi || result.sendsMidi || result.audio64 || result.synthEdit);
}

}  // namespace
