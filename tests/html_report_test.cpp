// The web page's renderer on its own: records in, HTML text out.
#include <gtest/gtest.h>

#include "scanner/html_report.h"
#include "scanner/sha256.h"
#include "test_support.h"
#include "tests/record_support.h"
// Built from tests/fixtures/embedded_bytes.bin (see tests/CMakeLists.txt).
#include "tests/fixtures/embedded_bytes.bin.h"

namespace {

// Turns raw bytes into lowercase hex, two digits per byte with the high nibble first, so the byte
// 0xAB becomes "ab". Digests and embedded bytes are compared in this form so that a mismatch
// prints readably.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // The loop variable is unsigned char so that bytes above 0x7F shift to 16 through 255 rather
    // than to negative values, which would index outside kDigits.
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// What lies between the first open and the close after it.
std::string Between(const std::string& html, const std::string& open, const std::string& close) {
    // Returns empty when open is absent, so the later ASSERT_FALSE checks on the style and script
    // catch a page that lacks the element.
    size_t start = html.find(open);
    if (start == std::string::npos) {
        return std::string();
    }
    start += open.size();
    // If close never follows, find gives npos and the length wraps to a huge value, which substr
    // clamps, so everything after open is returned.
    return html.substr(start, html.find(close, start) - start);
}

// The smallest record the renderer takes: a path under a fixed folder, x64 and an empty error.
// Each test adds only the fields it checks. For example, Record("a.dll", "ok") has the path
// "C:\VST\a.dll", and its row's path cell ends in "a.dll</td>".
Json Record(const std::string& file, const std::string& status) {
    return {
        {"path", "C:\\VST\\" + file}, {"architecture", "x64"}, {"status", status}, {"error", ""}};
}

// The facts are fixed so that the summary bar can be matched word for word: 75 seconds shows as "1
// min 15 s", and the two architectures give "scans x64 and x86 plug-ins". With the default empty
// pictures, any picture a record names is shown as unreadable.
std::string Render(const std::vector<Json>& records, const PictureFiles& pictures = {}) {
    HtmlReportFacts facts;
    facts.scanner = "vessimar-scan 9.8.7.6";
    facts.written = "2026-01-02T03:04:05Z";
    facts.seconds = 75;
    facts.machine = "x64";
    facts.architectures = {"x64", "x86"};
    facts.dumpFolder = "C:\\dumps";
    return RenderHtmlReport(RecordsFrom(records), facts, pictures);
}

// Escaping keeps valid multi-byte UTF-8 as it is and turns the markup characters into entities.
// Each control byte other than tab and newline, and each byte of an invalid sequence, becomes the
// three bytes held in bad.
TEST(HtmlReport, EscapesTextsForElementsAndAttributes) {
    EXPECT_EQ(HtmlEscape("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
    EXPECT_EQ(HtmlEscape("\"'><img src=x onerror=alert(2)> & more"),
              "&quot;&#39;&gt;&lt;img src=x onerror=alert(2)&gt; &amp; more");
    EXPECT_EQ(HtmlEscape("Caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D \xF0\x9F\x8E\xB9"),
              "Caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D \xF0\x9F\x8E\xB9");
    const std::string bad = "\xEF\xBF\xBD";
    // The length argument of 3 keeps the embedded NUL, where a plain literal would end the string
    // at it.
    EXPECT_EQ(HtmlEscape(std::string("a\0b", 3)), "a" + bad + "b");
    // Tab and newline pass through, while ESC and DEL each become one copy of bad.
    EXPECT_EQ(HtmlEscape("tab\tline\nend\x1b\x7f"), "tab\tline\nend" + bad + bad);
    EXPECT_EQ(HtmlEscape("\xC2\x85"), bad);                  // a C1 control
    EXPECT_EQ(HtmlEscape("\xE9t\xE9"), bad + "t" + bad);     // Windows-1252, not UTF-8
    EXPECT_EQ(HtmlEscape("\xC0\xBC"), bad + bad);            // an overlong '<'
    EXPECT_EQ(HtmlEscape("\xED\xA0\x80"), bad + bad + bad);  // a surrogate
    EXPECT_EQ(HtmlEscape("\xE2\x80"), bad + bad);            // cut short
}

// Padding follows the input length modulo three: one byte gives two '=', two bytes give one, and
// three give none. The last case checks that high bytes and a trailing NUL are encoded, not
// dropped.
TEST(HtmlReport, Base64GivesTheKnownValues) {
    EXPECT_EQ(Base64(""), "");
    EXPECT_EQ(Base64("f"), "Zg==");
    EXPECT_EQ(Base64("fo"), "Zm8=");
    EXPECT_EQ(Base64("foo"), "Zm9v");
    EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(Base64(std::string("\xFF\xFE\x00", 3)), "//4A");
}

// Windows' SHA-256 (bcrypt.dll), which the policy's hashes come from: the
// FIPS 180-2 examples, one of them a million bytes long.
TEST(HtmlReport, SystemSha256GivesTheKnownDigests) {
    // The digests are written in lowercase because Hex produces lowercase digits.
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // On failure only the input's size is streamed, since one input is a million bytes long.
        EXPECT_EQ(Hex(Sha256(c.input)), c.digest) << c.input.size() << " bytes";
    }
}

// A file built into a program (cmake/embed_file.cmake) arrives byte for byte:
// every byte value, then what would end a raw string, and UTF-8.
TEST(HtmlReport, EmbeddedFileKeepsEveryByte) {
    std::string expected;
    // All 256 values in order, NUL first; push_back keeps each NUL inside the std::string.
    for (int byte = 0; byte < 256; ++byte) {
        expected.push_back(static_cast<char>(byte));
    }
    expected += ")\" )css\" )js\" R\"x( Caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xB9 \\x41 ?\?= \n";
    // Both sides go through Hex, so a lost or changed byte shows at its position, and equal hex
    // also means equal length.
    EXPECT_EQ(Hex(std::string(kEmbeddedBytes)), Hex(expected));
}

// Every text the record carries holds markup. The page must show each one as text, whether it
// lands in a cell, in an attribute or in an option.
TEST(HtmlReport, UntrustedTextsNeverBecomeMarkup) {
    Json evil = Record("evil.dll", "ok");
    evil["name"] = "<script>alert(1)</script>";
    evil["vendor"] = "\"'><img src=x onerror=alert(2)>";
    evil["version"] = "</td></tr></table><script>alert(3)</script>";
    evil["path"] = "C:\\VST\\\"><svg onload=alert(4)>.dll";
    evil["format"] = "\"><svg onload=alert(5)>";
    std::string html = Render({evil});
    // The page's own script is the only one, so exactly one opening tag and one closing tag may
    // remain.
    EXPECT_EQ(Count(html, "<script"), 1u) << html;  // ours alone
    EXPECT_EQ(Count(html, "</script>"), 1u);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<svg"), std::string::npos);
    // The name appears escaped as the text of its cell, ending at that cell's </td>.
    EXPECT_NE(html.find(">&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos);
    // In attributes too: the filter's text, the sort key and the file's title.
    EXPECT_NE(html.find("data-key=\"&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos);
    // The vendor's quote becomes &quot; and its apostrophe becomes &#39;, so it cannot close an
    // attribute.
    EXPECT_NE(html.find("&quot;&#39;&gt;&lt;img src=x onerror=alert(2)&gt;\n"), std::string::npos);
    EXPECT_NE(html.find("title=\"C:\\VST\\&quot;&gt;&lt;svg onload=alert(4)&gt;.dll\""),
              std::string::npos);
    // A format we do not know: as text in its cell, its row's attribute and its choice.
    const std::string format = "&quot;&gt;&lt;svg onload=alert(5)&gt;";
    EXPECT_NE(html.find("<td>" + format + "</td>"), std::string::npos);
    EXPECT_NE(html.find("data-format=\"" + format + "\""), std::string::npos);
    EXPECT_NE(html.find("<option value=\"" + format + "\">" + format + "</option>"),
              std::string::npos);
    // A status from nowhere we know reaches no class name.
    Json odd = Record("odd.dll", "\"><b>x");
    html = Render({odd});
    EXPECT_NE(html.find("<span class=\"badge s-other\">&quot;&gt;&lt;b&gt;x</span>"),
              std::string::npos);
    EXPECT_EQ(html.find("<b>x"), std::string::npos);
}

TEST(HtmlReport, PolicyAllowsOnlyThePagesOwnStyleAndScript) {
    std::string html = Render({Record("a.dll", "ok")});
    // Between stops at the next double quote, which ends the content attribute; the policy's
    // sources sit in single quotes.
    std::string policy =
        Between(html, "<meta http-equiv=\"Content-Security-Policy\" content=\"", "\"");
    std::string style = Between(html, "<style>", "</style>");
    std::string script = Between(html, "<script>", "</script>");
    ASSERT_FALSE(style.empty());
    ASSERT_FALSE(script.empty());
    EXPECT_NE(policy.find("default-src 'none';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("img-src data:;"), std::string::npos) << policy;
    // The hash is taken over the exact text between the tags and written as Base64 of the raw
    // digest. Changing one byte of the stylesheet or script without changing the policy fails
    // here.
    EXPECT_NE(policy.find("style-src 'sha256-" + Base64(Sha256(style)) + "';"), std::string::npos)
        << policy;
    EXPECT_NE(policy.find("script-src 'sha256-" + Base64(Sha256(script)) + "';"), std::string::npos)
        << policy;
    // No source in the policy may contain the word, wherever it appears.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
    // The page links nothing over the network; images come only from data: URIs, as img-src
    // allows.
    EXPECT_EQ(html.find("http:"), std::string::npos);
    EXPECT_EQ(html.find("https:"), std::string::npos);
}

TEST(HtmlReport, FailuresFirstEachWithItsCause) {
    Json ok = Record("a-fine.dll", "ok");
    ok["name"] = "Fine";
    ok["vendor"] = "Vendor";
    ok["version"] = "1.2.0.0";
    ok["categoryName"] = "Synth";
    ok["kind"] = "instrument";
    ok["wantsMidi"] = true;
    ok["wantsMidiUndecided"] = true;
    ok["sendsMidi"] = false;
    ok["scanSeconds"] = 0.25;
    Json crashed = Record("b-crash.dll", "crashed");
    crashed["error"] = "The plug-in crashed the scan server";
    // 3221226505 is 0xC0000409, so its exit code appears later as "0xC0000409 (3221226505)".
    crashed["exitCode"] = 3221226505u;
    crashed["dumpPath"] = "C:\\dumps\\b.mdmp";
    crashed["crash"] = {{"code", "0xC0000005"},
                        {"what", "access violation writing 0x0"},
                        {"module", "b-crash.dll"},
                        {"offset", "0x10"},
                        {"stage", "Calling entry point..."}};
    Json hung = Record("c-hang.dll", "timeout");
    hung["error"] = "No progress for 30 seconds";
    hung["lastStage"] = "Calling entry point...";
    hung["windows"] = {"Licence <Required>"};
    Json shell = Record("d-shell.dll", "ok");
    shell["name"] = "Bundle";
    // Member 42 crashes, while member 43 has no status and so shows as "not scanned".
    shell["members"] = {
        {{"memberId", "41"}, {"memberName", "Alpha"}, {"status", "ok"}},
        {{"memberId", "42"}, {"memberName", "Boom"}, {"status", "crashed"}, {"exitCode", 9}},
        {{"memberId", "43"}, {"memberName", "Listed"}}};
    Json cached = Record("e-old.dll", "crashed");
    // A crash read from the cache gets the data-status "crashed cached" and two badges.
    cached["cached"] = true;
    Json aside = Record("f-aside.dll", "notPlugin");
    aside["error"] = "no VSTPluginMain or main export";
    // A VST 3 module: its audio classes are its members, one of them crashed.
    // The crashed one names no format of its own: it is its module's.
    const std::string eqId = "0123456789ABCDEF0123456789ABCDEF";
    const std::string synthId = "FEDCBA9876543210FEDCBA9876543210";
    Json module = Record("g-twin.vst3", "ok");
    module["format"] = "vst3";
    module["name"] = "Twin";
    module["members"] = {{{"memberId", eqId},
                          {"memberName", "Twin EQ"},
                          {"format", "vst3"},
                          {"status", "ok"},
                          {"architecture", "x64"},
                          {"name", "Twin EQ"},
                          {"vendor", "Acme"},
                          {"version", "1.0.0"},
                          {"categoryName", "Fx|EQ"},
                          {"subCategories", {"Fx", "EQ"}},
                          {"numInputs", 2},
                          {"numOutputs", 2},
                          {"wantsMidi", false},
                          {"sendsMidi", false}},
                         {{"memberId", synthId},
                          {"memberName", "Twin Synth"},
                          {"status", "crashed"},
                          {"architecture", "x64"},
                          {"error", "The plug-in crashed the scan server"},
                          {"exitCode", 3221225477u},
                          {"crash", {{"code", "0xC0000005"}, {"module", "twin.vst3"}}}}};
    std::string html = Render({ok, crashed, hung, shell, cached, aside, module});

    // Failures in path order, then the rest, members after their shell.
    const std::string order[] = {"b-crash.dll", "c-hang.dll",        "member 42",
                                 "e-old.dll",   "member " + synthId, "a-fine.dll",
                                 "d-shell.dll", "member 41",         "member 43",
                                 "f-aside.dll", "g-twin.vst3",       "member " + eqId};
    size_t at = 0;
    for (const std::string& file : order) {
        // Each search starts from the previous hit, so finding every entry proves the order. Each
        // path cell ends with the file name, or with the file, a separator and "member" plus the
        // id.
        size_t next = html.find(file + "</td>", at);
        ASSERT_NE(next, std::string::npos) << file << " not after the one before";
        at = next;
    }
    // 12 rows = 7 records + 3 shell members + 2 module classes. The 5 failed rows are b, c, member
    // 42, e and the synth class.
    EXPECT_EQ(Count(html, "<tbody class=\"entry"), 12u);
    EXPECT_EQ(Count(html, "<tbody class=\"entry failed"), 5u);
    EXPECT_EQ(Count(html, "<tbody class=\"entry failed member\" data-status=\"crashed\""), 2u);
    // Each row's format, for the format choice: records and shell members
    // without one are VST 2, but for a DLL that is no plug-in at all.
    EXPECT_EQ(Count(html, "data-format=\"vst2\""), 8u);
    EXPECT_EQ(Count(html, "data-format=\"\""), 1u);
    EXPECT_EQ(Count(html, "data-format=\"vst3\""), 3u);
    EXPECT_NE(html.find("<tbody class=\"entry failed member\" data-status=\"crashed\" "
                        "data-format=\"vst3\""),
              std::string::npos);
    // The choice offers "all" plus each format that has a label; the empty format of f-aside adds
    // no option.
    EXPECT_NE(html.find("<select id=\"format\"><option value=\"\">all</option><option "
                        "value=\"vst2\">VST 2</option><option value=\"vst3\">VST 3</option>"
                        "</select>"),
              std::string::npos);
    EXPECT_NE(html.find("data-status=\"crashed cached\""), std::string::npos);
    // The cached crash shows its status badge, then the cached badge.
    EXPECT_NE(html.find("<span class=\"badge s-crashed\">crashed</span> <span class=\"badge "
                        "s-cached\">cached</span>"),
              std::string::npos);
    EXPECT_NE(html.find("<span class=\"badge s-other\">not scanned</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"badge s-notPlugin\">not a plug-in</span>"),
              std::string::npos);

    // The row's columns.
    EXPECT_NE(
        html.find(">Fine</td><td>Vendor</td><td>1.2.0.0</td><td title=\"Synth\">Instrument</td>"
                  "<td>VST 2</td><td>x64</td><td>in (undecided)</td><td class=\"number\" "
                  "data-key=\"0.250\">0.25 s</td>"),
        std::string::npos)
        << html;
    EXPECT_NE(html.find("Alpha <span class=\"in\">in Bundle</span>"), std::string::npos);
    // A VST 3 class as a shell's member is shown, inside its module.
    EXPECT_NE(html.find(">Twin EQ <span class=\"in\">in Twin</span></td><td>Acme</td><td>1.0.0</td>"
                        "<td>Fx|EQ</td><td>VST 3</td><td>x64</td><td>none</td>"),
              std::string::npos);
    // The crashed class has no name fields, so those cells and the MIDI cell are empty. Its format
    // cell still reads VST 3, taken from its module.
    EXPECT_NE(html.find(">Twin Synth <span class=\"in\">in Twin</span></td><td></td><td></td>"
                        "<td></td><td>VST 3</td><td>x64</td><td></td>"),
              std::string::npos);
    EXPECT_NE(html.find("title=\"C:\\VST\\g-twin.vst3\">g-twin.vst3 \xE2\x80\xBA member " +
                        synthId + "</td>"),
              std::string::npos);
    // A DLL never probed shows its file for a name.
    EXPECT_NE(html.find("<span class=\"unnamed\">b-crash.dll</span>"), std::string::npos);

    // The causes in words.
    EXPECT_NE(html.find("<p class=\"why\">The plug-in crashed the scan server</p>"),
              std::string::npos);
    // The crash site is written as what, then (code), then module+offset in code.
    EXPECT_NE(html.find("<dt>Crash site</dt><dd>access violation writing 0x0 (0xC0000005) in "
                        "<code>b-crash.dll+0x10</code></dd>"),
              std::string::npos);
    EXPECT_NE(html.find("<dt>Last step</dt><dd>Calling entry point...</dd>"), std::string::npos);
    // 3221226505 is shown in hex with the decimal in brackets, while the member's exit code 9
    // below appears only as 9.
    EXPECT_NE(html.find("<dt>Exit code</dt><dd>0xC0000409 (3221226505)</dd>"), std::string::npos);
    EXPECT_NE(html.find("<dt>Exit code</dt><dd>9</dd>"), std::string::npos);
    // This crash has no what and no offset, so only the code and the module appear. 3221225477 is
    // 0xC0000005.
    EXPECT_NE(html.find("<dt>Crash site</dt><dd>0xC0000005 in <code>twin.vst3</code></dd>"
                        "<dt>Exit code</dt><dd>0xC0000005 (3221225477)</dd>"),
              std::string::npos);
    EXPECT_NE(html.find("<dt>Crash dump</dt><dd><code>C:\\dumps\\b.mdmp</code></dd>"),
              std::string::npos);
    // The window title is escaped inside the quote marks around it.
    EXPECT_NE(html.find("<dt>Windows open</dt><dd>\xE2\x80\x9CLicence &lt;Required&gt;"
                        "\xE2\x80\x9D</dd>"),
              std::string::npos);
    EXPECT_NE(html.find("<p class=\"why\">no VSTPluginMain or main export</p>"), std::string::npos);

    // The summary bar: rows by status, the run's facts.
    EXPECT_NE(html.find("data-status=\"crashed\">crashed <b>4</b></button>"), std::string::npos);
    EXPECT_NE(html.find("data-status=\"cached\">cached <b>1</b></button>"), std::string::npos);
    // Files by format, and the plug-ins inside them by what they are called.
    EXPECT_NE(html.find("DLLs:</span> 6 (3 failed)"), std::string::npos);
    EXPECT_NE(html.find("VST 3 modules:</span> 1<"), std::string::npos);
    EXPECT_EQ(html.find("CLAP files:"), std::string::npos);
    // Shell members are d-shell's 41, 42 and 43, with 42 failed. Plug-ins inside are the module's
    // two classes, with the synth failed.
    EXPECT_NE(html.find("Shell members:</span> 3 (1 failed)"), std::string::npos);
    EXPECT_NE(html.find("Plug-ins inside:</span> 2 (1 failed)"), std::string::npos);
    EXPECT_NE(html.find("Time:</span> 1 min 15 s"), std::string::npos);
    EXPECT_NE(html.find("Machine:</span> x64; scans x64 and x86 plug-ins"), std::string::npos);
    EXPECT_NE(html.find("Scanner:</span> vessimar-scan 9.8.7.6"), std::string::npos);
    // As many failures as the badges count.
    EXPECT_NE(html.find("<title>Plug-in scan: 6 DLLs, 1 VST 3 module, 5 failed</title>"),
              std::string::npos);
}

// A file whose one plug-in bears its own name is one row: the plug-in's,
// under the file's name, with what was said of the file too.
TEST(HtmlReport, AFileOfOneNamesakePluginIsOneRow) {
    // Its one member has the same name as the file, so the two merge into a single row. The row
    // takes the member's crashed status and the format clap, keeps the file's warning, shows no
    // "in" span, counts one failed CLAP file and has no "Plug-ins inside" line.
    Json file = Record("Solo.clap", "ok");
    file["format"] = "clap";
    file["name"] = "Solo";
    file["warnings"] = {"A thread it started still ran"};
    file["members"] = {{{"memberId", "com.acme.solo"},
                        {"memberName", "Solo"},
                        {"name", "Solo"},
                        {"status", "crashed"},
                        {"error", "The plug-in crashed the scan server"}}};
    std::string html = Render({file});
    EXPECT_EQ(Count(html, "<tbody class=\"entry"), 1u) << html;
    EXPECT_NE(html.find("<tbody class=\"entry failed\" data-status=\"crashed\" "
                        "data-format=\"clap\""),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("class=\"in\""), std::string::npos);
    EXPECT_NE(html.find(">Solo.clap</td>"), std::string::npos);
    EXPECT_NE(html.find("<li>A thread it started still ran</li>"), std::string::npos);
    EXPECT_NE(html.find("CLAP files:</span> 1 (1 failed)"), std::string::npos);
    EXPECT_EQ(html.find("Plug-ins inside:"), std::string::npos);
}

TEST(HtmlReport, FieldsARecordLacksSayNothing) {
    Json plain = Record("plain.dll", "ok");
    plain["name"] = "Plain";
    // This record lacks an architecture and an error, yet still gets a row and the vst2 format.
    const Json bare = {{"path", "C:\\VST\\bare.dll"}, {"status", "ok"}};
    std::string html = Render({plain, bare});
    // None of the detail sections appear, and neither does the summary's crash dumps line, when no
    // record supplies them.
    for (const char* absent :
         {"class=\"cause\"", "Crash site", "Exit code", "Crash dump", "Missing DLLs", "Dialog",
          "Windows open", "Last step", "<img", "Warnings", "Crash dumps:"}) {
        EXPECT_EQ(html.find(absent), std::string::npos) << absent;
    }
    EXPECT_EQ(Count(html, "<tbody class=\"entry"), 2u);
    EXPECT_EQ(Count(html, "data-format=\"vst2\""), 2u);
    EXPECT_NE(html.find("<select id=\"format\"><option value=\"\">all</option><option "
                        "value=\"vst2\">VST 2</option></select>"),
              std::string::npos);
    // An empty record list gives only the "No DLLs were found." paragraph.
    EXPECT_EQ(Render({}).find("<p class=\"empty\">No DLLs were found.</p>") != std::string::npos,
              true);
}

TEST(HtmlReport, BlockedDialogWithItsPictureAndMissingDlls) {
    // The eight signature bytes followed by arbitrary text count as a PNG here. The "GIF89a"
    // content given for text.png does not, and is reported as unreadable below.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of the file";
    Json blocked = Record("blocked.dll", "blocked");
    blocked["error"] = "A dialog stopped the scan";
    blocked["dialog"] = {{"title", "Activate <now>"},
                         {"text", "Enter your serial.\nThen OK."},
                         {"windowShot", "C:\\shots\\blocked.png"}};
    Json gone = Record("gone.dll", "blocked");
    gone["dialog"] = {{"windowShot", "C:\\shots\\gone.png"}};
    Json notPng = Record("not-png.dll", "blocked");
    notPng["dialog"] = {{"title", "T"}, {"windowShot", "C:\\shots\\text.png"}};
    Json missing = Record("needs.dll", "error");
    missing["error"] = "The DLL could not be loaded";
    missing["missingDlls"] = {"MSVCP140.dll", "<odd>.dll", "dep.dll"};
    Json shell = Record("shell.dll", "ok");
    // The shell's member repeats the blocked record, so its picture path is named a second time.
    shell["members"] = {blocked};  // the same picture again: read once

    std::vector<Json> records = {blocked, gone, notPng, missing, shell};
    // Each windowShot path is listed once, in the order first seen; the shell member's repeat adds
    // nothing.
    EXPECT_EQ(PicturePaths(RecordsFrom(records)),
              (std::vector<std::string>{"C:\\shots\\blocked.png", "C:\\shots\\gone.png",
                                        "C:\\shots\\text.png"}));
    // gone.png has no entry and text.png holds no PNG, so both rows say their picture could not be
    // read.
    PictureFiles pictures = {{"C:\\shots\\blocked.png", png}, {"C:\\shots\\text.png", "GIF89a"}};
    std::string html = Render(records, pictures);
    EXPECT_NE(html.find("<span class=\"badge s-blocked\">blocked</span>"), std::string::npos);
    EXPECT_NE(html.find("<figcaption>\xE2\x80\x9C"
                        "Activate &lt;now&gt;\xE2\x80\x9D</figcaption>"
                        "<blockquote>Enter your serial.\nThen OK.</blockquote>"),
              std::string::npos)
        << html;
    // The picture is read once but embedded in each row that names it, the blocked record and the
    // shell member, so it appears twice.
    EXPECT_EQ(Count(html,
                    "<img class=\"shot\" alt=\"The dialog as it was on the screen\" "
                    "src=\"data:image/png;base64," +
                        Base64(png) + "\">"),
              2u);
    EXPECT_EQ(Count(html, "<img"), 2u);
    // A dialog without a title gets the fixed caption "A window without a title".
    EXPECT_NE(html.find("<figcaption>A window without a title</figcaption><p class=\"missing\">"
                        "Its picture could not be read: <code>C:\\shots\\gone.png</code>"),
              std::string::npos);
    EXPECT_NE(html.find("Its picture could not be read: <code>C:\\shots\\text.png</code>"),
              std::string::npos);
    EXPECT_NE(html.find("<dt>Missing DLLs</dt><dd><code>MSVCP140.dll</code>, <code>&lt;odd&gt;.dll"
                        "</code>, <code>dep.dll</code></dd>"),
              std::string::npos);
    // The 4 blocked rows are blocked, gone, not-png and the shell's member; needs.dll has the
    // status error.
    EXPECT_NE(html.find("data-status=\"blocked\">blocked <b>4</b></button>"), std::string::npos);
}

// A page of checked plug-ins: a column with each check's badge, the steps
// and warnings below each row, a crash in a check with its site and dump,
// and every editor's picture once, in a gallery the rows link to. A page
// without checks has no such column.
TEST(HtmlReport, FirstUseStepsBadgesAndTheGalleryOfEditors) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "an editor";
    Json calm = Record("calm.dll", "ok");
    calm["name"] = "Calm <Verb>";
    // The first three steps make up the first use. setups and host-contract appear apart, as the
    // deeper tests.
    calm["check"] = {
        {"verdict", "warnings"},
        {"steps",
         {{{"name", "process"}, {"status", "ok"}, {"seconds", 0.25}, {"note", "17 blocks"}},
          {{"name", "editor"}, {"status", "ok"}, {"seconds", 0.5}, {"picture", "C:\\e\\calm.png"}},
          {{"name", "state"}, {"status", "skipped"}, {"note", "it keeps none"}},
          {{"name", "setups"}, {"status", "ok"}, {"seconds", 1.5}, {"note", "42 set-ups"}},
          {{"name", "host-contract"}, {"status", "ok"}, {"seconds", 0.5}}}},
        {"warnings", {"Its output held 3 NaN <samples>"}},
        {"editorPicture", "C:\\e\\calm.png"}};
    Json glitch = Record("glitch.dll", "ok");
    glitch["check"] = {{"verdict", "crashed"},
                       {"where", "while processing audio, block 3"},
                       {"error", "While processing audio, block 3: it crashed"},
                       {"steps", {{{"name", "process"}, {"status", "crashed"}}}},
                       {"dumpPath", "C:\\dumps\\g.mdmp"},
                       {"crash", {{"code", "0xC0000005"}, {"module", "glitch.dll"}}}};
    Json plain = Record("plain.dll", "ok");

    const std::vector<Json> records = {calm, glitch, plain};
    // The editor picture is named both by a step and by the check, yet it is listed once.
    EXPECT_EQ(PicturePaths(RecordsFrom(records)), std::vector<std::string>{"C:\\e\\calm.png"});
    const std::string html = Render(records, {{"C:\\e\\calm.png", png}});
    EXPECT_NE(html.find("<button type=\"button\">First use</button>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"badge c-warnings\">warnings</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"badge c-crashed\">crashed</span>"), std::string::npos);
    // A step shows its seconds to three decimals, then its note after a colon.
    EXPECT_NE(html.find("<li class=\"st-ok\"><b>process</b> ok, 0.250 s: 17 blocks</li>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<li class=\"st-skipped\"><b>state</b> skipped: it keeps none</li>"),
              std::string::npos);
    // A passed check's steps are folded under their count; a crashed one's are open.
    EXPECT_NE(html.find("<details><summary>3 steps, 0.75 s</summary>"), std::string::npos);
    // The deeper tests apart from the first use's steps.
    EXPECT_NE(html.find("<dt>Deeper tests</dt><dd><details><summary>2 tests, 2.00 s</summary><ol "
                        "class=\"steps\"><li class=\"st-ok\"><b>setups</b> ok, 1.500 s: 42 "
                        "set-ups</li>"),
              std::string::npos)
        << html;
    // The crashed check's list is open. Its one step has no seconds, so the total is 0.00.
    EXPECT_NE(html.find("<details open><summary>1 step, 0.00 s</summary>"), std::string::npos);
    EXPECT_NE(html.find("<li>Its output held 3 NaN &lt;samples&gt;</li>"), std::string::npos);
    EXPECT_NE(html.find("<p class=\"why\">While processing audio, block 3: it crashed</p>"),
              std::string::npos);
    EXPECT_NE(html.find("<dt>Crash dump</dt><dd><code>C:\\dumps\\g.mdmp</code></dd>"),
              std::string::npos);
    // The picture once, in the gallery, named; its row links there.
    EXPECT_EQ(Count(html, "<img"), 1u);
    // The gallery numbers its figures from 1. The alt text and the caption both use the escaped
    // plug-in name.
    EXPECT_NE(html.find("<figure class=\"editor\" id=\"editor-1\"><img class=\"shot\" "
                        "alt=\"The editor of Calm &lt;Verb&gt;\" src=\"data:image/png;base64," +
                        Base64(png) + "\"><figcaption>Calm &lt;Verb&gt;"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<a href=\"#editor-1\">"), std::string::npos);
    // plain has no check and is not counted, so 2 checked splits into one passed with warnings and
    // one crashed.
    EXPECT_NE(html.find("<span class=\"label\">First use:</span> 2 checked: 1 passed with "
                        "warnings, 1 crashed</span>"),
              std::string::npos);
    EXPECT_NE(html.find("<span class=\"label\">Crash dumps:</span>"), std::string::npos)
        << "a check's crash has its dump there";
    // Each row has the column's cell, and the cause rows span it.
    EXPECT_EQ(Count(html, "colspan=\"11\""), 2u);

    // With no checked record, neither the column nor the gallery is rendered.
    const std::string unchecked = Render({plain});
    EXPECT_EQ(unchecked.find("First use"), std::string::npos);
    EXPECT_EQ(unchecked.find("id=\"gallery\""), std::string::npos);
}

}  // namespace
