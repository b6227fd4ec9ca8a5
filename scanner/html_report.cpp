/*
 * Renders the scan's records as one self-contained HTML page. Entries flattens the records into
 * table rows, files and the plug-ins inside them, with failures first. Count tallies those rows
 * for the title, the summary bar and the filter controls. Row draws each entry with a cause row
 * built by Cause and FirstUse, and Gallery shows the editor pictures at the end, numbered in the
 * same walk over entries as the rows' links. PicturePaths walks the same Entries, so the loader
 * reads exactly the pictures the page will look up.
 */
#include "scanner/html_report.h"

#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>
#include <vector>

#include "scanner/check_record.h"
#include "scanner/plugin_formats.h"
#include "scanner/plugin_kind.h"
#include "scanner/plugin_record.h"
#include "scanner/sha256.h"
// Built from scanner/html/report.css and report.js (see scanner/CMakeLists.txt).
#include "scanner/html/report.css.h"
#include "scanner/html/report.js.h"
#include "foundation/path_text.h"
#include "foundation/utf8.h"
#include "protocol/wire.h"

namespace {

// Ranks come from StatusIndex, which yields kRecordStatusCount for a status not in the table; the
// bounds check keeps such a rank from indexing past kRecordStatuses and counts it as no failure.
bool IsFailureRank(int rank) {
    return rank < kRecordStatusCount && kRecordStatuses[rank].failure;
}

// The badge's class: only our own words reach a class name.
std::string BadgeClass(const std::string& status) {
    // An unknown status, for example one written by a newer scanner, becomes s-other, so no record
    // text reaches the class attribute.
    return StatusIndex(status) < kRecordStatusCount ? "s-" + status : "s-other";
}

std::string BadgeLabel(const std::string& status) {
    int rank = StatusIndex(status);
    if (rank < kRecordStatusCount) {
        return kRecordStatuses[rank].label;
    }
    // A record never given a status reads as not scanned; any other unknown word is shown as
    // written, and Badge escapes it.
    return status.empty() ? "not scanned" : status;
}

// A format we do not know (from a newer scanner) shows as it is written.
std::string FormatLabel(const std::string& word) {
    const FormatDescriptor* format = FormatNamed(word);
    return format ? format->label : word;
}

// An absent field reads as empty, so callers need test only empty().
std::string Text(const std::optional<std::string>& text) {
    return text.value_or("");
}

std::string Format(const char* format, double value) {
    char text[64];
    // The buffer holds 63 characters and the terminator; snprintf cuts anything longer.
    snprintf(text, sizeof(text), format, value);
    return text;
}

std::string Duration(double seconds) {
    // Under a minute one decimal is kept: 12.34 gives 12.3 s, and 59.96 gives 60.0 s. From a
    // minute on the time is rounded to whole seconds: 125.6 becomes 126, shown as 2 min 6 s.
    if (seconds < 60) {
        return Format("%.1f s", seconds);
    }
    long whole = long(seconds + 0.5);
    return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
}

// One row of the table: a DLL or VST 3 module, or a member of one: a VST 2
// shell's plug-in or a VST 3 module's audio class.
struct Entry {
    // Points into the records vector, or into a record's members, so an entry is valid only while
    // the records it came from are unchanged.
    const PluginRecord* record;
    const PluginRecord* shell;  // the shell's record for a member, else null
    std::string status;
    bool cached;
    // StatusIndex of status, kRecordStatusCount for an unknown one; it orders the rows, indexes
    // the counts and keys the status column.
    int rank;
    std::string format;  // "vst2", "vst3", "clap"; "" for a DLL of no format
    // A file's one plug-in of the file's own name, shown as the file.
    bool standsForFile = false;
};

std::vector<Entry> Entries(const std::vector<PluginRecord>& records) {
    std::vector<Entry> entries;
    // Each call appends one entry; standsForFile is left false for the caller to set.
    auto add = [&](const PluginRecord& r, const PluginRecord* shell) {
        const std::string status = Text(r.status);
        const bool cached = r.cached;
        // A member is of its module's format unless it says otherwise; a
        // record without one is VST 2, as every record was before VST 3,
        // unless it is no plug-in at all.
        std::string format = Text(r.format);
        // A member with no format takes its module's. A record still without one gets
        // EffectFormat's word, unless it is marked as not a plug-in, which keeps its format empty.
        if (format.empty() && shell) {
            format = Text(shell->format);
        }
        if (format.empty() && status != status::kNotPlugin) {
            format = EffectFormat().word;
        }
        entries.push_back({&r, shell, status, cached, StatusIndex(status), format});
    };
    for (const PluginRecord& r : records) {
        // A file whose one plug-in bears the file's own name becomes a single row for that member,
        // with the file as its shell, instead of a file row and a member row.
        if (const PluginRecord* sole = SoleNamesakeMember(r)) {
            add(*sole, &r);
            entries.back().standsForFile = true;
            continue;
        }
        add(r, nullptr);
        if (!r.members) {
            continue;
        }
        for (const PluginRecord& m : *r.members) {
            add(m, &r);  // entries point into the record
        }
    }
    // Failures first; otherwise the path order, members after their shell.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const Entry& e) { return IsFailureRank(e.rank); });
    return entries;
}

std::string Badge(const std::string& status) {
    return "<span class=\"badge " + BadgeClass(status) + "\">" + HtmlEscape(BadgeLabel(status)) +
           "</span>";
}

// Falls back to the member name when the record has no name; both may be empty, as for a DLL never
// probed.
std::string Name(const Entry& e) {
    std::string name = Text(e.record->name);
    return name.empty() ? Text(e.record->memberName) : name;
}

// A member's file cell names its shell's file, then a separator, the word member and the member's
// id. A row standing for its file shows the shell's file name alone.
std::string File(const Entry& e) {
    if (e.standsForFile) {
        return FileNameOf(Text(e.shell->path));
    }
    if (e.shell) {
        return FileNameOf(Text(e.shell->path)) + " \xE2\x80\xBA member " + Text(e.record->memberId);
    }
    return FileNameOf(Text(e.record->path));
}

// "in, out"; an ability the plug-in answered "don't know" to is marked
// "(undecided)".
std::string Midi(const PluginRecord& r) {
    // Empty when neither direction was reported at all; none when both were reported as false. For
    // example, wantsMidi true, sendsMidi false and wantsMidiUndecided true give in (undecided).
    if (!r.wantsMidi && !r.sendsMidi) {
        return std::string();
    }
    const bool in = r.wantsMidi.value_or(false);
    const bool out = r.sendsMidi.value_or(false);
    const std::string inText = r.wantsMidiUndecided.value_or(false) ? "in (undecided)" : "in";
    const std::string outText = r.sendsMidiUndecided.value_or(false) ? "out (undecided)" : "out";
    return in && out ? inText + ", " + outText : in ? inText : out ? outText : "none";
}

// The text is escaped here, but attributes go in as passed, so callers escape any record text
// placed in them.
std::string Cell(const std::string& text, const std::string& attributes = std::string()) {
    return "<td" + attributes + ">" + HtmlEscape(text) + "</td>";
}

std::string ExitCodeText(uint64_t code) {
    // Codes above 255 are shown in hex and decimal, so 3221225477 gives 0xC0000005 (3221225477);
    // smaller ones are shown in decimal only.
    if (code > 255) {
        char hex[32];
        snprintf(hex, sizeof(hex), "0x%08llX", static_cast<unsigned long long>(code));
        return std::string(hex) + " (" + std::to_string(code) + ")";
    }
    return std::to_string(code);
}

// Neither the label nor the html is escaped here: callers pass fixed labels and html they have
// already escaped.
std::string Detail(const std::string& label, const std::string& html) {
    return "<dt>" + label + "</dt><dd>" + html + "</dd>";
}

// As with Detail, the label is a fixed word and html is already escaped.
std::string Fact(const std::string& label, const std::string& html) {
    return "<span class=\"fact\"><span class=\"label\">" + label + ":</span> " + html + "</span>";
}

std::string CrashSite(const CrashFacts& crash) {
    const std::string& what = crash.what;
    const std::string& code = crash.code;
    const std::string& module = crash.module;
    const std::string& offset = crash.offset;
    // The description is preferred, with the code after it in parentheses. What access violation
    // writing 0x0, code 0xC0000005, module Crasher.dll and offset 0x1a2b give access violation
    // writing 0x0 (0xC0000005) in Crasher.dll+0x1a2b. An offset with no module is said to lie in
    // no loaded module.
    std::string html = HtmlEscape(what.empty() ? code : what);
    if (!what.empty() && !code.empty()) {
        html += " (" + HtmlEscape(code) + ")";
    }
    if (!module.empty()) {
        html +=
            " in <code>" + HtmlEscape(module + (offset.empty() ? "" : "+" + offset)) + "</code>";
    } else if (!offset.empty()) {
        html += " at <code>" + HtmlEscape(offset) + "</code>, in no loaded module";
    }
    return html;
}

std::string CodeList(const std::vector<std::string>& list) {
    std::string html;
    for (const std::string& text : list) {
        // Joins the items with commas, each escaped and in its own code element.
        html += (html.empty() ? "" : ", ") + std::string("<code>") + HtmlEscape(text) + "</code>";
    }
    return html;
}

std::string Quoted(const std::string& text) {
    // Wraps the escaped text in a pair of quotation marks.
    return "\xE2\x80\x9C" + HtmlEscape(text) + "\xE2\x80\x9D";
}

bool IsPng(const std::string& bytes) {
    // Compares the first eight bytes with the PNG file signature; a shorter string compares
    // unequal and is rejected.
    return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0;
}

// A picture file as an image in the page, or a note that it cannot be read.
std::string Picture(const std::string& path, const std::string& alt, const PictureFiles& pictures) {
    auto picture = pictures.find(path);
    // Only bytes that were loaded and begin as a PNG are embedded, since the data URI declares
    // image/png; anything else shows the path instead.
    if (picture != pictures.end() && IsPng(picture->second)) {
        return "<img class=\"shot\" alt=\"" + HtmlEscape(alt) + "\" src=\"data:image/png;base64," +
               Base64(picture->second) + "\">";
    }
    return "<p class=\"missing\">Its picture could not be read: <code>" + HtmlEscape(path) +
           "</code></p>";
}

std::string Dialog(const DialogFacts& dialog, const PictureFiles& pictures) {
    std::string html = "<figure class=\"dialog\">";
    const std::string& title = dialog.title;
    // A dialog with an empty title gets a fixed caption instead of an empty pair of quotes.
    html += "<figcaption>" +
            (title.empty() ? std::string("A window without a title") : Quoted(title)) +
            "</figcaption>";
    const std::string& text = dialog.text;
    if (!text.empty()) {
        html += "<blockquote>" + HtmlEscape(text) + "</blockquote>";
    }
    const std::string& shot = dialog.windowShot;
    if (!shot.empty()) {
        html += Picture(shot, "The dialog as it was on the screen", pictures);
    }
    return html + "</figure>";
}

// The check's badge: only our own words reach a class name.
std::string CheckBadge(const CheckFacts& check) {
    const CheckVerdictInfo* info = CheckVerdictOf(check.verdict);
    // A verdict CheckVerdictOf does not know gets c-other and shows its own word, escaped.
    return "<span class=\"badge " + (info ? "c-" + check.verdict : std::string("c-other")) + "\">" +
           HtmlEscape(info ? info->brief : check.verdict) + "</span>";
}

bool IsDeeperTest(const std::string& step) {
    // A step counts as a deeper test only when its name matches one of wire::kDeepTests exactly.
    for (const char* test : wire::kDeepTests) {
        if (step == test) {
            return true;
        }
    }
    return false;
}

// Steps in order: how each ended, its time and its note; folded under a
// line that counts them when the check passed. deeper: the deeper tests'
// steps, else the first use's.
std::string CheckSteps(const CheckFacts& check, bool deeper) {
    std::vector<const CheckStepFacts*> steps;
    double seconds = 0;
    for (const CheckStepFacts& step : check.steps) {
        // Each call takes one side of the split, so FirstUse's two calls together show every step
        // once.
        if (IsDeeperTest(step.name) == deeper) {
            steps.push_back(&step);
            // Skipped steps show no time, but their seconds still join the total: steps of 0.5,
            // 1.25 and 0 s give a summary of 3 steps, 1.75 s.
            seconds += step.seconds;
        }
    }
    if (steps.empty()) {
        return std::string();
    }
    const CheckVerdictInfo* verdict = CheckVerdictOf(check.verdict);
    // An unknown verdict counts as not passed, so its steps are shown unfolded.
    const bool passed = verdict && verdict->passed;
    const char* unit = deeper ? (steps.size() == 1 ? " test, " : " tests, ")
                              : (steps.size() == 1 ? " step, " : " steps, ");
    std::string html = std::string(passed ? "<details>" : "<details open>") + "<summary>" +
                       std::to_string(steps.size()) + unit + Format("%.2f s", seconds) +
                       "</summary><ol class=\"steps\">";
    for (const CheckStepFacts* each : steps) {
        const CheckStepFacts& step = *each;
        // Only known status words reach the class name; any other gives st-other.
        const bool ours = step.status == "ok" || step.status == "skipped" ||
                          step.status == "failed" || CheckVerdictOf(step.status);
        html += "<li class=\"st-" + (ours ? step.status : std::string("other")) + "\"><b>" +
                HtmlEscape(step.name) + "</b> " + HtmlEscape(step.status) +
                (step.status == "skipped" ? "" : Format(", %.3f s", step.seconds)) +
                (step.note.empty() ? "" : ": " + HtmlEscape(step.note)) + "</li>";
    }
    return html + "</ol></details>";
}

// What the first use showed: why it did not pass, its steps, warnings, a
// crash's site and dump, a dialog, and where its editor's picture is.
std::string FirstUse(const CheckFacts& check, const PictureFiles& pictures, int editorNumber) {
    std::string html;
    if (!check.error.empty()) {
        html += "<p class=\"why\">" + HtmlEscape(check.error) + "</p>";
    }
    // The first use's own steps and the deeper tests are listed apart, the latter only when there
    // are any.
    std::string details = Detail("Steps", CheckSteps(check, false));
    const std::string deeper = CheckSteps(check, true);
    details += deeper.empty() ? "" : Detail("Deeper tests", deeper);
    std::string items;
    for (const std::string& warning : check.warnings) {
        items += "<li>" + HtmlEscape(warning) + "</li>";
    }
    details += items.empty() ? "" : Detail("Warnings", "<ul>" + items + "</ul>");
    if (check.crash) {
        details += Detail("Crash site", CrashSite(*check.crash));
    }
    if (check.dumpPath && !check.dumpPath->empty()) {
        details += Detail("Crash dump", "<code>" + HtmlEscape(*check.dumpPath) + "</code>");
    }
    if (check.dialog) {
        details += Detail("Dialog", Dialog(*check.dialog, pictures));
    }
    // editorNumber has to equal the number Gallery gives the same entry's figure, editor-N, for
    // the link to land on it.
    if (editorNumber > 0) {
        details += Detail("Editor", "<a href=\"#editor-" + std::to_string(editorNumber) +
                                        "\">its picture, in the gallery below</a>");
    }
    return html + "<dl>" + details + "</dl>";
}

// Why a row is what it is, from whatever fields its record has; "" when it
// has nothing to say.
std::string Cause(const Entry& e, const PictureFiles& pictures, int editorNumber) {
    const PluginRecord& r = *e.record;
    std::string html;
    std::string error = Text(r.error);
    if (!error.empty()) {
        html += "<p class=\"why\">" + HtmlEscape(error) + "</p>";
    }
    std::string details;
    if (r.crash) {
        details += Detail("Crash site", CrashSite(*r.crash));
    }
    // A crash's own stage wins; otherwise the record's last stage stands.
    std::string stage = r.crash ? r.crash->stage : std::string();
    if (stage.empty()) {
        stage = Text(r.lastStage);
    }
    if (!stage.empty()) {
        details += Detail("Last step", HtmlEscape(stage));
    }
    if (r.exitCode) {
        details += Detail("Exit code", HtmlEscape(ExitCodeText(*r.exitCode)));
    }
    std::string dump = Text(r.dumpPath);
    if (!dump.empty()) {
        details += Detail("Crash dump", "<code>" + HtmlEscape(dump) + "</code>");
    }
    if (r.missingDlls && !r.missingDlls->empty()) {
        details += Detail("Missing DLLs", CodeList(*r.missingDlls));
    }
    if (r.windows && !r.windows->empty()) {
        std::string titles;
        for (const std::string& title : *r.windows) {
            titles += (titles.empty() ? "" : ", ") + Quoted(title);
        }
        details += Detail("Windows open", titles);
    }
    if (r.dialog) {
        details += Detail("Dialog", Dialog(*r.dialog, pictures));
    }
    // A plug-in shown as its file says what was said of the file too.
    std::string items;
    // For a row standing for its file, the file record's warnings come first, then the plug-in's
    // own; for any other row the null first slot is skipped.
    for (const PluginRecord* said : {e.standsForFile ? e.shell : nullptr, &r}) {
        if (!said || !said->warnings) {
            continue;
        }
        for (const std::string& warning : *said->warnings) {
            items += "<li>" + HtmlEscape(warning) + "</li>";
        }
    }
    details += items.empty() ? "" : Detail("Warnings", "<ul>" + items + "</ul>");
    // Compares an optional, so this holds only when the field is present and true.
    if (r.membersTruncated == true) {
        details += Detail("Shell list", "cut short: the plug-in never ended it");
    }
    if (r.check) {
        details += Detail("First use", FirstUse(*r.check, pictures, editorNumber));
    }
    if (!details.empty()) {
        html += "<dl>" + details + "</dl>";
    }
    return html;
}

// The column count without the First use column. Row adds one to the colspan when that column is
// shown, and TableHead lists it among kColumns + 1.
constexpr int kColumns = 10;

// The number of an entry's editor picture in the gallery, from 1; 0 for none.
std::string EditorPicture(const Entry& e) {
    // Returns the path of the check's editor picture as the record gives it; empty when the record
    // has no check or no picture.
    return e.record->check ? e.record->check->editorPicture : std::string();
}

// Each entry is its own tbody, holding the main row and, when Cause has something to say, a cause
// row spanning every column. data-order is the entry's place in the Entries order. data-status
// lists the status and cached, space-separated, for example crashed cached.
std::string Row(const Entry& e, size_t order, const PictureFiles& pictures, bool withCheck,
                int editorNumber) {
    const PluginRecord& r = *e.record;
    std::string name = Name(e);
    std::string file = File(e);
    std::string statuses = e.status + (e.cached ? " cached" : "");
    // What the filter box searches: status, name, vendor and file.
    std::string searched = BadgeLabel(e.status) + "\n" + e.status + (e.cached ? "\ncached" : "") +
                           "\n" + name + "\n" + Text(r.vendor) + "\n" + file +
                           (r.check ? "\n" + CheckInBrief(*r.check) : std::string());
    // The classes mark failures and true members; a row standing for its file is not styled as a
    // member.
    std::string html =
        "<tbody class=\"entry" + std::string(IsFailureRank(e.rank) ? " failed" : "") +
        (e.shell && !e.standsForFile ? " member" : "") + "\" data-status=\"" +
        HtmlEscape(statuses) + "\" data-format=\"" + HtmlEscape(e.format) + "\" data-filter=\"" +
        HtmlEscape(searched) + "\" data-order=\"" + std::to_string(order) + "\">\n<tr>";
    // The status cell is keyed by the rank, not by the label's spelling.
    html += "<td data-key=\"" + std::to_string(e.rank) + "\">" + Badge(e.status) +
            (e.cached ? " <span class=\"badge s-cached\">cached</span>" : "") + "</td>";
    // A DLL never probed has no name: its file stands in, marked as such.
    std::string shownName = name.empty() ? FileNameOf(Text(r.path)) : name;
    html += "<td class=\"name\" data-key=\"" + HtmlEscape(shownName) + "\">" +
            (name.empty() ? "<span class=\"unnamed\">" + HtmlEscape(shownName) + "</span>"
                          : HtmlEscape(name));
    if (e.shell && !e.standsForFile) {
        std::string shellName = Text(e.shell->name);
        html += " <span class=\"in\">in " +
                HtmlEscape(shellName.empty() ? FileNameOf(Text(e.shell->path)) : shellName) +
                "</span>";
    }
    html += "</td>";
    html += Cell(Text(r.vendor));
    html += Cell(Text(r.version));
    // The musician's category, with the format's own words on hover.
    const std::string own = Text(r.categoryName);
    const std::string kind = KindLabel(Text(r.kind));
    html += kind.empty() ? Cell(own) : Cell(kind, " title=\"" + HtmlEscape(own) + "\"");
    html += Cell(FormatLabel(e.format));
    html += Cell(Text(r.architecture));
    html += Cell(Midi(r));
    // The key keeps three decimals while the cell shows two; a record without a time gets an empty
    // key.
    if (r.scanSeconds) {
        const double value = *r.scanSeconds;
        html += "<td class=\"number\" data-key=\"" + Format("%.3f", value) + "\">" +
                Format("%.2f s", value) + "</td>";
    } else {
        html += "<td class=\"number\" data-key=\"\"></td>";
    }
    if (withCheck) {
        // Keyed by the verdict's index; an unchecked record gets an empty key and an empty cell.
        const std::string rank =
            r.check ? std::to_string(CheckVerdictIndex(r.check->verdict)) : std::string();
        html += "<td data-key=\"" + rank + "\">" + (r.check ? CheckBadge(*r.check) : "") + "</td>";
    }
    // The hover title gives the full path, the shell's for members, while the cell shows the file
    // name.
    html += "<td class=\"file\" title=\"" +
            HtmlEscape(e.shell ? Text(e.shell->path) : Text(r.path)) + "\">" + HtmlEscape(file) +
            "</td></tr>\n";
    std::string cause = Cause(e, pictures, editorNumber);
    if (!cause.empty()) {
        html += "<tr class=\"cause\"><td colspan=\"" +
                std::to_string(kColumns + (withCheck ? 1 : 0)) + "\">" + cause + "</td></tr>\n";
    }
    return html + "</tbody>\n";
}

// Files of each kind, and the plug-ins inside them: rows and failed rows.
struct Tally {
    // Failure adds as 0 or 1 to the failed count.
    int rows = 0;
    int failed = 0;

    void Add(bool failure) {
        ++rows;
        failed += failure;
    }
};

struct Counts {
    // One slot for each known status, plus the last for any status not in the table.
    int byRank[kRecordStatusCount + 1] = {};
    int cached = 0;
    // Files by format, the index AllFormats'; files of no format or of one
    // unknown count with the first, the DLLs.
    Tally files[kFormatCount];
    Tally shellMembers, pluginsInside;        // VST 2 shells' members; VST 3 and CLAP plug-ins
    int checks[kCheckVerdictCount + 1] = {};  // first uses by verdict; the last, any other
    std::set<std::string> formats;

    // Count puts every entry in exactly one tally, so this is the number of failed rows.
    int Failed() const {
        int failed = shellMembers.failed + pluginsInside.failed;
        for (const Tally& tally : files) {
            failed += tally.failed;
        }
        return failed;
    }
};

Counts Count(const std::vector<Entry>& entries) {
    Counts c;
    for (const Entry& e : entries) {
        ++c.byRank[e.rank];
        c.cached += e.cached;
        const bool failure = IsFailureRank(e.rank);
        // A row standing for its file counts as a file, not a member.
        const bool member = e.shell && !e.standsForFile;
        const FormatDescriptor* format = FormatNamed(e.format);
        // A member whose format does not hold shell members, or whose format is unknown, counts as
        // a plug-in inside.
        if (member) {
            (format && format->holdsShellMembers ? c.shellMembers : c.pluginsInside).Add(failure);
        } else {
            // FormatCountedAs folds empty and unknown formats into the first, the DLLs.
            c.files[FormatPosition(FormatCountedAs(e.format))].Add(failure);
        }
        // Only non-empty format words go to the format filter.
        if (!e.format.empty()) {
            c.formats.insert(e.format);
        }
        if (e.record->check) {
            ++c.checks[CheckVerdictIndex(e.record->check->verdict)];
        }
    }
    return c;
}

// "8 checked: 6 passed, 1 passed with warnings, 1 crashed"; "" when none was.
std::string ChecksCounted(const Counts& counts) {
    int total = 0;
    // CheckCountsInWords sets total while it builds the list.
    const std::string list = CheckCountsInWords(counts.checks, &total);
    return total == 0 ? std::string() : std::to_string(total) + " checked: " + list;
}

// "7 DLLs, 1 VST 3 module, 1 CLAP file": the kinds of file there are.
std::string FilesCounted(const Counts& counts) {
    std::string text;
    for (const FormatDescriptor* format : AllFormats()) {
        const int n = counts.files[FormatPosition(*format)].rows;
        // Formats marked alwaysCounted appear even at 0, others only when present. The noun is
        // fileOne for exactly one file and fileMany otherwise.
        if (format->alwaysCounted || n > 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(n) + " " +
                    (n == 1 ? format->fileOne : format->fileMany);
        }
    }
    return text;
}

std::string SummaryBar(const Counts& counts, const HtmlReportFacts& facts) {
    std::string html = "<header class=\"bar\">\n<h1>Plug-in scan</h1>\n<div class=\"counts\">";
    for (int rank = 0; rank < kRecordStatusCount; ++rank) {
        if (counts.byRank[rank] > 0) {
            // Each status some row has gets a button carrying its word in data-status; statuses
            // with no rows are left out.
            html += "<button type=\"button\" class=\"badge " +
                    BadgeClass(kRecordStatuses[rank].word) + "\" data-status=\"" +
                    kRecordStatuses[rank].word + "\">" + kRecordStatuses[rank].label + " <b>" +
                    std::to_string(counts.byRank[rank]) + "</b></button> ";
        }
    }
    // Unknown statuses are gathered into one plain span, not a button, with no data-status to
    // filter by.
    if (counts.byRank[kRecordStatusCount] > 0) {
        html += "<span class=\"badge s-other\">other <b>" +
                std::to_string(counts.byRank[kRecordStatusCount]) + "</b></span> ";
    }
    if (counts.cached > 0) {
        html +=
            "<button type=\"button\" class=\"badge s-cached\" data-status=\"cached\">cached <b>" +
            std::to_string(counts.cached) + "</b></button>";
    }
    html += "</div>\n<p class=\"facts\">";
    auto failed = [](int n) {
        return n > 0 ? " (" + std::to_string(n) + " failed)" : std::string();
    };
    // Holds a reference to a tally inside counts, which outlives the vector.
    struct Counted {
        std::string label;
        const Tally& tally;
        bool always;
    };
    std::vector<Counted> tallies;
    for (const FormatDescriptor* format : AllFormats()) {
        tallies.push_back(
            {format->fileMany, counts.files[FormatPosition(*format)], format->alwaysCounted});
    }
    tallies.push_back({"Shell members", counts.shellMembers, false});
    tallies.push_back({"Plug-ins inside", counts.pluginsInside, false});
    for (const Counted& t : tallies) {
        if (t.always || t.tally.rows > 0) {
            html += Fact(t.label, std::to_string(t.tally.rows) + failed(t.tally.failed));
        }
    }
    const std::string checks = ChecksCounted(counts);
    if (!checks.empty()) {
        html += Fact("First use", HtmlEscape(checks));
    }
    html += Fact("Time", HtmlEscape(Duration(facts.seconds)));
    if (!facts.machine.empty()) {
        std::string machine = HtmlEscape(facts.machine);
        if (!facts.architectures.empty()) {
            std::string list;
            for (size_t i = 0; i < facts.architectures.size(); ++i) {
                // Joins with commas and puts and before the last item: x64 and x86 give x64 and
                // x86, and three give a, b and c. On an x64 machine the fact reads x64; scans x64
                // and x86 plug-ins.
                list += (i == 0                                ? ""
                         : i + 1 == facts.architectures.size() ? " and "
                                                               : ", ") +
                        HtmlEscape(facts.architectures[i]);
            }
            machine += "; scans " + list + " plug-ins";
        }
        html += Fact("Machine", machine);
    }
    if (!facts.scanner.empty()) {
        html += Fact("Scanner", HtmlEscape(facts.scanner));
    }
    if (!facts.written.empty()) {
        html += Fact("Written", HtmlEscape(facts.written));
    }
    // The dump folder is named only when it is known and a row or a first use crashed.
    const int checksCrashed = counts.checks[CheckVerdictIndex(check_verdict::kCrashed)];
    if (!facts.dumpFolder.empty() &&
        (counts.byRank[StatusIndex(status::kCrashed)] > 0 || checksCrashed > 0)) {
        html += Fact("Crash dumps", "<code>" + HtmlEscape(facts.dumpFolder) + "</code>");
    }
    return html + "</p>\n</header>\n";
}

std::string Tools(const Counts& counts) {
    std::string html =
        "<div class=\"tools\"><label>Filter <input id=\"filter\" type=\"search\" "
        "placeholder=\"status, name or vendor\" autocomplete=\"off\"></label>"
        "<label>Status <select id=\"status\"><option value=\"\">all</option>";
    // The status filter offers only statuses some row has, plus cached when any row is cached.
    for (int rank = 0; rank < kRecordStatusCount; ++rank) {
        if (counts.byRank[rank] > 0) {
            html += "<option value=\"" + std::string(kRecordStatuses[rank].word) + "\">" +
                    kRecordStatuses[rank].label + "</option>";
        }
    }
    if (counts.cached > 0) {
        html += "<option value=\"cached\">cached</option>";
    }
    // The formats the rows are of: ours in our order, then any other.
    html += "</select></label><label>Format <select id=\"format\"><option value=\"\">all</option>";
    std::vector<std::string> formats;
    for (const FormatDescriptor* format : AllFormats()) {
        if (counts.formats.count(format->word) > 0) {
            formats.push_back(format->word);
        }
    }
    // counts.formats is a std::set, so formats outside AllFormats follow in sorted order.
    for (const std::string& format : counts.formats) {
        if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
            formats.push_back(format);
        }
    }
    for (const std::string& format : formats) {
        html += "<option value=\"" + HtmlEscape(format) + "\">" + HtmlEscape(FormatLabel(format)) +
                "</option>";
    }
    return html + "</select></label><span id=\"shown\" aria-live=\"polite\"></span></div>\n";
}

std::string TableHead(bool withCheck) {
    struct Column {
        const char* label;
        bool number;
    } columns[kColumns + 1] = {{"Status", true},    {"Name", false},     {"Vendor", false},
                               {"Version", false},  {"Category", false}, {"Format", false},
                               {"Arch", false},     {"MIDI", false},     {"Time", true},
                               {"First use", true}, {"File", false}};
    std::string html = "<thead><tr>";
    for (const Column& c : columns) {
        // The First use column is dropped by its label when no record was checked; Row leaves out
        // the same cell, so header and rows keep the same count.
        if (!withCheck && std::string(c.label) == "First use") {
            continue;
        }
        // Columns flagged as numbers get data-type=number in the header.
        html += std::string("<th scope=\"col\"") + (c.number ? " data-type=\"number\"" : "") +
                "><button type=\"button\">" + c.label + "</button></th>";
    }
    return html + "</tr></thead>\n";
}

// Every editor pictured in a first use, with its plug-in's name: a gallery
// of the library. Each picture is in the page once, here.
std::string Gallery(const std::vector<Entry>& entries, const PictureFiles& pictures) {
    std::string figures;
    int number = 0;
    // The walk and the count match RenderHtmlReport's: only entries with a non-empty EditorPicture
    // take a number, from 1. So the third such entry's link, #editor-3, finds the third figure
    // here.
    for (const Entry& e : entries) {
        const std::string picture = EditorPicture(e);
        if (picture.empty()) {
            continue;
        }
        // Falls back to the file cell's text when the entry has no name.
        const std::string name = Name(e).empty() ? File(e) : Name(e);
        figures += "<figure class=\"editor\" id=\"editor-" + std::to_string(++number) + "\">" +
                   Picture(picture, "The editor of " + name, pictures) + "<figcaption>" +
                   HtmlEscape(name) +
                   (Text(e.record->vendor).empty()
                        ? ""
                        : " <span class=\"in\">" + HtmlEscape(Text(e.record->vendor)) + "</span>") +
                   "</figcaption></figure>\n";
    }
    return figures.empty()
               ? std::string()
               : "<section id=\"gallery\">\n<h2>Editors</h2>\n" + figures + "</section>\n";
}

// What the page's <style> or <script> element holds: a line break, so the
// file's first line does not share the tag's, then the file as it is.
std::string ElementText(std::string_view file) {
    // The same string is hashed for the policy and placed in the page, so the two agree byte for
    // byte.
    return "\n" + std::string(file);
}

std::string PolicyHash(const std::string& text) {
    // A CSP hash source: the base64 of the SHA-256 of the element's exact text, in single quotes.
    return "'sha256-" + Base64(Sha256(text)) + "'";
}

void AppendReplacement(std::string* out) {
    *out += "\xEF\xBF\xBD";
}

}  // namespace

// ASCII is escaped byte by byte; longer sequences are decoded with DecodeUtf8At and copied whole
// when valid. The reserve allows an eighth more for entities. For example a<b becomes a&lt;b.
std::string HtmlEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&#39;";
                    break;
                default:
                    // Control characters other than tab, line feed and carriage return, and DEL
                    // too, become the replacement character.
                    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
                        AppendReplacement(&out);
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        size_t length = 0;
        const uint32_t code = DecodeUtf8At(s, i, &length);
        // An invalid sequence replaces one byte, and decoding resumes at the next.
        if (length == 0) {
            AppendReplacement(&out);
            ++i;
            continue;
        }
        if (code <= 0x9F) {
            AppendReplacement(&out);  // C1 controls
        } else {
            out.append(s, i, length);
        }
        i += length;
    }
    return out;
}

// Two calls: the first asks only for the size, and the second writes. Empty input, or a failing
// call, gives an empty string. CRYPT_STRING_NOCRLF keeps the output on one line, as a data URI and
// a policy hash need.
std::string Base64(const std::string& bytes) {
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const auto count = static_cast<DWORD>(bytes.size());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    if (bytes.empty() || !CryptBinaryToStringA(data, count, flags, nullptr, &size)) {
        return std::string();
    }
    std::string out(size, '\0');
    if (!CryptBinaryToStringA(data, count, flags, &out[0], &size)) {
        return std::string();
    }
    out.resize(size);  // the second call counts no terminator
    return out;
}

std::vector<std::string> PicturePaths(const std::vector<PluginRecord>& records) {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    // Walks the same Entries as the page, so the paths are those that Row and Gallery will look
    // up.
    for (const Entry& e : Entries(records)) {
        const CheckFacts* check = e.record->check ? &*e.record->check : nullptr;
        for (const std::string& shot :
             {e.record->dialog ? e.record->dialog->windowShot : std::string(),
              check && check->dialog ? check->dialog->windowShot : std::string(),
              EditorPicture(e)}) {
            // Up to three pictures come from each entry: its dialog, its first use's dialog and
            // its editor. Each path is listed once, in the order first met.
            if (!shot.empty() && seen.insert(shot).second) {
                paths.push_back(shot);
            }
        }
    }
    return paths;
}

std::string RenderHtmlReport(const std::vector<PluginRecord>& records, const HtmlReportFacts& facts,
                             const PictureFiles& pictures) {
    std::vector<Entry> entries = Entries(records);
    Counts counts = Count(entries);
    // The failures the badges count: files and the plug-ins inside them.
    std::string title =
        "Plug-in scan: " + FilesCounted(counts) +
        (counts.Failed() > 0 ? ", " + std::to_string(counts.Failed()) + " failed" : "");
    // Nothing but our own style and script, and pictures inside the page:
    // the page loads nothing, and no text from a plug-in can run.
    const std::string style = ElementText(kReportStyle);
    const std::string script = ElementText(kReportScript);
    // default-src 'none' blocks any other load. Images come only from data URIs, and style and
    // script run only when their text hashes to these values.
    std::string policy = "default-src 'none'; img-src data:; style-src " + PolicyHash(style) +
                         "; script-src " + PolicyHash(script) +
                         "; base-uri 'none'; form-action 'none'";
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
        policy +
        "\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
        HtmlEscape(title) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n";
    html += SummaryBar(counts, facts);
    html += "<main>\n" + Tools(counts);
    // The First use column appears only when some record was checked.
    const bool withCheck = AnyChecked(records);
    html += "<table id=\"plugins\">\n" + TableHead(withCheck);
    int editors = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // A number is taken only by entries with an editor picture, matching Gallery's count.
        const int editorNumber = EditorPicture(entries[i]).empty() ? 0 : ++editors;
        html += Row(entries[i], i, pictures, withCheck, editorNumber);
    }
    html += "</table>\n" + Gallery(entries, pictures);
    // The table is still written, with only its head, before this note.
    if (entries.empty()) {
        html += "<p class=\"empty\">No DLLs were found.</p>\n";
    }
    html += "</main>\n<script>" + script + "</script>\n</body>\n</html>\n";
    return html;
}
