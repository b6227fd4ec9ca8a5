/*
 * Renders scan records for the console. OneLine makes any record text one printable line, Fit cuts
 * or pads it to a column's width, and Row builds a table line with indented error, dump, note and
 * check lines under it; FormatTable calls Row for each file and each member. Summarize walks the
 * same records once into a Summary of counts by format, status and check verdict, which
 * FormatSummary, FormatCheckSummary and FormatSetAside turn into sentences. Write sends text to a
 * console as UTF-16, and to a pipe or file as the UTF-8 bytes unchanged.
 */
#include "scanner/console_output.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "scanner/check_record.h"
#include "scanner/plugin_kind.h"
#include "foundation/path_text.h"
#include "foundation/utf8.h"

namespace {

// The three UTF-8 bytes of U+FFFD, appended once for each unreadable byte or control character.
const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Characters that end a line or space words out.
bool IsBreak(uint32_t c) {
    // Tab is listed here and not left to IsControl, so it becomes a space rather than U+FFFD.
    return c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

bool IsControl(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void Write(DWORD which, const std::string& utf8) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    DWORD written = 0;
    // GetConsoleMode fails for a handle redirected to a pipe or file, and such output gets UTF-8
    // bytes through WriteFile instead of WriteConsoleW.
    if (GetConsoleMode(handle, &mode)) {
        std::wstring wide = Utf8ToWide(utf8);
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
}

// Cuts to width characters (not bytes), marking the cut with "~".
std::string Fit(const std::string& text, size_t width) {
    // Characters are counted by UTF-8 lead bytes, i.e. any byte not of the form 10xxxxxx. This
    // counts code points, not display columns. For example, "Reverb" at width 4 becomes "Rev~".
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && ++characters > width) {
            // Replace the last character with the mark.
            while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) {
                out.pop_back();
            }
            out.back() = '~';
            return out;
        }
        out.push_back(text[i]);
    }
    // The subtraction cannot wrap, because the loop returns as soon as characters exceeds width;
    // "x64" at width 4 becomes "x64 ".
    return out + std::string(width - characters, ' ');
}

// A record's text as one line for the table.
std::string Shown(const std::optional<std::string>& text) {
    return OneLine(text.value_or(""));
}

// Counted(1, "plug-in", "plug-ins") gives "1 plug-in", and a count of 0 takes the plural: "0
// plug-ins".
std::string Counted(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The musician's category; the format's own where it maps to none.
std::string CategoryShown(const PluginRecord& r) {
    std::string kind = KindLabel(r.kind.value_or(""));
    return kind.empty() ? Shown(r.categoryName) : OneLine(kind);
}

// One row, with its error, dump and notes below. Every text it prints is
// made one line first.
// The check's column, "" for a row without a check.
std::string CheckColumn(const PluginRecord& r) {
    // A row without a check gets an empty text, which Fit pads to the column's blanks.
    if (!r.check) {
        return std::string();
    }
    const CheckVerdictInfo* info = CheckVerdictOf(r.check->verdict);
    // A verdict word this scanner does not know is shown as it stands, cut to the column by Fit.
    return info ? info->brief : r.check->verdict;
}

// What the check found, below its row: why it did not pass, its dump, and
// its warnings.
std::string CheckLinesBelow(const PluginRecord& r, const std::string& indent) {
    if (!r.check) {
        return std::string();
    }
    // Thirteen spaces are the 12-wide status column plus its separator, so the lines below start
    // under ARCH; Row uses the same margin.
    const std::string margin = "             " + indent;
    std::string lines;
    if (!r.check->error.empty()) {
        lines += margin + "check: " + OneLine(r.check->error) + "\n";
    }
    if (r.check->dumpPath && !r.check->dumpPath->empty()) {
        lines += margin + "dump:  " + OneLine(*r.check->dumpPath) + "\n";
    }
    for (const std::string& warning : r.check->warnings) {
        lines += margin + "check: " + OneLine(warning) + "\n";
    }
    return lines;
}

std::string Row(const PluginRecord& r, const std::string& indent, const std::string& label,
                bool withCheck) {
    // The prefix counts against the 12-character width: "cached/crashed" is shown as
    // "cached/cras~".
    const std::string status = (r.cached ? "cached/" : "") + Shown(r.status);
    // A DLL set aside failed at nothing: its text is a reason, not an error.
    const char* errorLabel = IsSetAside(r.status.value_or("")) ? "note:  " : "error: ";
    // These widths must match FormatTable's header. The indent sits inside the NAME width, so a
    // member's name gets 26 characters, and the label in the last column is never cut.
    std::string line =
        Fit(status, 12) + " " + Fit(Shown(r.architecture), 4) + " " + Fit(CategoryShown(r), 10) +
        " " + Fit(indent + Shown(r.name), 28) + " " + Fit(Shown(r.vendor), 20) + " " +
        (withCheck ? Fit(CheckColumn(r), 8) + " " : std::string()) + OneLine(label) + "\n";
    const std::string error = Shown(r.error);
    if (!error.empty()) {
        line += "             " + indent + errorLabel + error + "\n";
    }
    const std::string dump = Shown(r.dumpPath);
    if (!dump.empty()) {
        line += "             " + indent + "dump:  " + dump + "\n";
    }
    if (r.membersTruncated == true) {
        // The count is of the members the record actually holds, and 0 when it holds no list.
        const size_t shown = r.members ? r.members->size() : 0;
        line += "             " + indent +
                "note:  shell list cut short, the plug-in never ended it; members shown: " +
                std::to_string(shown) + "\n";
    }
    // Faults a scan alone does not show: it looks fine here and crashes a host.
    for (const std::string& warning : r.warnings.value_or(std::vector<std::string>())) {
        if (WarnsOfAHostCrash(warning)) {
            line += "             " + indent + "note:  " + OneLine(warning) + "\n";
        }
    }
    // The check's lines always follow the record's own error, dump and note lines.
    return line + CheckLinesBelow(r, indent);
}

std::string Clock(double seconds) {
    // Rounds to the nearest second, with halves going up: 59.5 s gives "1:00". Minutes are not
    // capped, so 3725 s gives "62:05".
    int s = static_cast<int>(seconds + 0.5);
    char text[32];
    snprintf(text, sizeof(text), "%d:%02d", s / 60, s % 60);
    return text;
}

}  // namespace

std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inBreak = false;
    for (size_t at = 0; at < text.size();) {
        size_t length = 0;
        // A length of 0 marks a byte that is not UTF-8; that byte becomes one U+FFFD, and a run of
        // such bytes gives one mark each.
        const uint32_t c = DecodeUtf8At(text, at, &length);
        const bool isBreak = length > 0 && IsBreak(c);
        if (length == 0 || (!isBreak && IsControl(c))) {
            out += kReplacement;
        } else if (!isBreak) {
            out.append(text, at, length);
        } else if (!inBreak) {
            out += ' ';
        }
        inBreak = isBreak;
        // Moving at least one byte keeps an unreadable byte from stalling the loop.
        at += length > 0 ? length : 1;
    }
    return out;
}

void WriteOut(const std::string& utf8) {
    Write(STD_OUTPUT_HANDLE, utf8);
}
void WriteErr(const std::string& utf8) {
    Write(STD_ERROR_HANDLE, utf8);
}

bool ErrorIsTerminal() {
    DWORD mode = 0;
    // True only when standard error is a console; for a pipe or file, GetConsoleMode fails.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string FormatTable(const std::vector<PluginRecord>& records, bool showSetAside) {
    // The CHECK column appears when any record or member has a check, and then every row gets it
    // so the columns line up.
    const bool withCheck = AnyChecked(records);
    std::string table = Fit("STATUS", 12) + " " + Fit("ARCH", 4) + " " + Fit("CATEGORY", 10) + " " +
                        Fit("NAME", 28) + " " + Fit("VENDOR", 20) + " " +
                        (withCheck ? Fit("CHECK", 8) + " " : std::string()) + "FILE\n";
    for (const PluginRecord& r : records) {
        // When a set-aside file is skipped, its members are skipped with it.
        if (!showSetAside && IsSetAside(r.status.value_or(""))) {
            continue;
        }
        const std::string file = FileNameOf(r.path.value_or(""));
        if (const PluginRecord* sole = SoleNamesakeMember(r)) {
            // One row: the plug-in, with what was said of its file.
            PluginRecord merged = *sole;
            // The merged row keeps the member's fields, but takes the file's architecture when the
            // member has none; the file's warnings come first, then the member's.
            if (merged.architecture.value_or("").empty()) {
                merged.architecture = r.architecture;
            }
            std::vector<std::string> warnings = r.warnings.value_or(std::vector<std::string>());
            for (const std::string& warning : sole->warnings.value_or(std::vector<std::string>())) {
                warnings.push_back(warning);
            }
            merged.warnings = warnings;
            table += Row(merged, "", file, withCheck);
            continue;
        }
        table += Row(r, "", file, withCheck);
        if (!r.members) {
            continue;
        }
        const std::string kind =
            std::string(FormatCountedAs(r.format.value_or("")).memberLabel) + " ";
        for (const PluginRecord& m : *r.members) {
            PluginRecord member = m;
            // The member is copied, so filling in memberName as its name leaves the caller's
            // record unchanged.
            if (!member.name) {
                member.name = member.memberName;
            }
            table += Row(member, "  ", kind + m.memberId.value_or(""), withCheck);
        }
    }
    return table;
}

Summary Summarize(const std::vector<PluginRecord>& records) {
    Summary s;
    for (const PluginRecord& r : records) {
        // A member is counted under its file's format, not its own.
        const FormatDescriptor& format = FormatCountedAs(r.format.value_or(""));
        ++s.filesOfFormat[FormatPosition(format)];
        s.cached += r.cached;
        ++s.files[StatusIndex(r.status.value_or(""))];
        s.CountCheck(r);
        if (!r.members) {
            continue;
        }
        for (const PluginRecord& m : *r.members) {
            // A member without a status is left out entirely, so its check is not counted either.
            if (!m.status) {
                continue;  // listed, not scanned
            }
            s.CountCheck(m);
            ++s.members;
            ++s.membersOfFormat[FormatPosition(format)];
            ++s.membersEnded[StatusIndex(*m.status)];
        }
    }
    return s;
}

int Summary::MemberFailures() const {
    int failures = 0;
    // Only failure statuses count; the last, unknown-status slot is outside the loop and never
    // counts as a failure.
    for (int i = 0; i < kRecordStatusCount; ++i) {
        failures += kRecordStatuses[i].failure ? membersEnded[i] : 0;
    }
    return failures;
}

void Summary::CountCheck(const PluginRecord& r) {
    if (!r.check) {
        return;
    }
    // An unknown verdict gets index kCheckVerdictCount, which is the array's last slot.
    ++checks[CheckVerdictIndex(r.check->verdict)];
}

bool Summary::ChecksGood() const {
    for (int i = 0; i < kCheckVerdictCount; ++i) {
        if (!kCheckVerdicts[i].passed && checks[i] > 0) {
            return false;
        }
    }
    // A check with an unknown verdict fails too. For example, 5 passed and 1 passed with warnings,
    // with nothing else, gives true.
    return checks[kCheckVerdictCount] == 0;
}

bool Summary::AllGood() const {
    for (int i = 0; i < kRecordStatusCount; ++i) {
        // Files with an unknown status are in files' last slot, which this loop does not reach.
        if (kRecordStatuses[i].failure && files[i] > 0) {
            return false;
        }
    }
    return MemberFailures() == 0 && ChecksGood();
}

std::string FormatCheckSummary(const Summary& s) {
    int total = 0;
    const std::string counts = CheckCountsInWords(s.checks, &total);
    if (total == 0) {
        return std::string();
    }
    return "First use checked for " + Counted(total, "plug-in", "plug-ins") + ": " + counts + "\n";
}

std::string FormatSummary(const Summary& s, double seconds) {
    // "(0 error, 1 crashed, 0 timeout, 0 blocked)": how plug-ins inside ended.
    std::string members;
    // When any member failed, every failure status that members can end in is listed, zeros
    // included, in SummaryOrder's order.
    if (s.MemberFailures() > 0) {
        for (int i : SummaryOrder()) {
            const StatusInfo& status = kRecordStatuses[i];
            if (status.failure && status.ofMembers) {
                members += (members.empty() ? " (" : ", ") + std::to_string(s.membersEnded[i]) +
                           " " + status.word;
            }
        }
        members += ")";
    }
    // VST 3 modules and CLAP files are counted apart from DLLs, and the
    // plug-ins inside them apart from the members of VST 2 shells.
    std::string files;
    std::string holders;  // "VST 3 modules and CLAP files": those with plug-ins scanned
    int pluginsInside = 0;
    for (const FormatDescriptor* format : AllFormats()) {
        const int n = s.filesOfFormat[FormatPosition(*format)];
        // A format marked alwaysCounted is listed even at 0 files; any other format only when its
        // files are present.
        if (format->alwaysCounted || n > 0) {
            files += (files.empty() ? "" : ", ") + Counted(n, format->fileOne, format->fileMany);
        }
        const int inside = s.membersOfFormat[FormatPosition(*format)];
        if (!format->holdsShellMembers && inside > 0) {
            // Holder names are joined with " and ", so three formats read "A and B and C".
            holders += (holders.empty() ? "" : " and ") + std::string(format->fileMany);
            pluginsInside += inside;
        }
    }
    // The members inside formats that hold no shell members are taken from the total, and the rest
    // are shell members.
    const int shellMembers = s.members - pluginsInside;
    std::string scanned;
    // With neither kind of member present, the text still says "0 shell members", so the summary
    // always has a scanned count.
    if (shellMembers > 0 || pluginsInside == 0) {
        scanned = Counted(shellMembers, "shell member", "shell members");
    }
    if (pluginsInside > 0) {
        scanned += (scanned.empty() ? "" : " and ") +
                   Counted(pluginsInside, "plug-in", "plug-ins") + " inside " + holders;
    }
    // "5 ok, 0 error, ..., 0 not plug-ins, 1 skipped (0 from the cache)".
    std::string counts;
    for (int i : SummaryOrder()) {
        const StatusInfo& status = kRecordStatuses[i];
        counts +=
            (counts.empty() ? "" : ", ") + Counted(s.files[i], status.label, status.labelMany);
    }
    char time[32];
    snprintf(time, sizeof(time), "%.1f s", seconds);
    return files + ": " + counts + " (" + std::to_string(s.cached) + " from the cache); " +
           scanned + " scanned" + members + "; " + time + "\n";
}

std::string FormatProtections(const std::vector<ProtectionOutcome>& protections) {
    std::string text = "--untrusted, every scan server's protections:\n";
    for (const ProtectionOutcome& p : protections) {
        text += "  " + p.name + ": " + (p.applied ? "applied" : "not available") + " (" +
                OneLine(p.why) + ")\n";
    }
    return text;
}

std::string FormatSetAside(const Summary& s) {
    int total = 0;
    std::string parts;
    for (int i : SummaryOrder()) {
        const StatusInfo& status = kRecordStatuses[i];
        // Only set-aside statuses with files count: 2 not plug-ins and 1 skipped give "3 DLLs set
        // aside (...); --all lists them".
        if (status.setAside && s.files[i] > 0) {
            total += s.files[i];
            parts +=
                (parts.empty() ? "" : ", ") + Counted(s.files[i], status.label, status.labelMany);
        }
    }
    if (total == 0) {
        return std::string();
    }
    return Counted(total, "DLL", "DLLs") + " set aside (" + parts + "); --all lists them\n";
}

std::string FormatProgress(int done, int total, double elapsed, const std::string& current) {
    std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "] " +
                       Clock(elapsed) + " elapsed";
    // The time left is the average per file so far times the files remaining: 12 s after 5 of 12
    // gives 12/5*7 = 16.8, which is "0:17". The done > 0 test avoids dividing by zero, and no
    // estimate is shown once done reaches total.
    if (done > 0 && done < total) {
        line += ", about " + Clock(elapsed / done * (total - done)) + " left";
    }
    if (!current.empty()) {
        // Only the current file's name is shown, not its folder.
        line += "  " + OneLine(FileNameOf(current));
    }
    return line;
}
