#include "scanner/console_output.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "scanner/plugin_kind.h"
#include "foundation/path_text.h"
#include "foundation/utf8.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Characters that end a line or space words out.
bool IsBreak(uint32_t c) {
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
    if (GetConsoleMode(handle, &mode)) {
        std::wstring wide = Utf8ToWide(utf8);
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
}

// Cuts to width characters (not bytes), marking the cut with "~".
std::string Fit(const std::string& text, size_t width) {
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
    return out + std::string(width - characters, ' ');
}

std::string Text(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The status a record stands for, whether scanned now or taken from the cache.
std::string EffectiveStatus(const Json& r) {
    std::string status = Text(r, "status");
    return status == "cached" ? Text(r, "cachedStatus") : status;
}

std::string Counted(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The musician's category; the format's own where it maps to none.
std::string CategoryShown(const Json& r) {
    std::string kind = KindLabel(Text(r, "kind"));
    return kind.empty() ? Text(r, "categoryName") : kind;
}

// One row, with its error, dump and notes below; r is a Shown record.
std::string Row(const Json& r, const std::string& indent, const std::string& label) {
    std::string status = Text(r, "status");
    if (status == "cached") {
        status += "/" + Text(r, "cachedStatus");
    }
    // A DLL set aside failed at nothing: its text is a reason, not an error.
    const char* errorLabel = IsSetAside(EffectiveStatus(r)) ? "note:  " : "error: ";
    std::string line = Fit(status, 12) + " " + Fit(Text(r, "architecture"), 4) + " " +
                       Fit(CategoryShown(r), 10) + " " + Fit(indent + Text(r, "name"), 28) + " " +
                       Fit(Text(r, "vendor"), 20) + " " + label + "\n";
    std::string error = Text(r, "error");
    if (!error.empty()) {
        line += "             " + indent + errorLabel + error + "\n";
    }
    std::string dump = Text(r, "dumpPath");
    if (!dump.empty()) {
        line += "             " + indent + "dump:  " + dump + "\n";
    }
    auto cut = r.find("membersTruncated");
    if (cut != r.end() && *cut == true) {
        auto members = r.find("members");
        size_t shown = members != r.end() && members->is_array() ? members->size() : 0;
        line += "             " + indent +
                "note:  shell list cut short, the plug-in never ended it; members shown: " +
                std::to_string(shown) + "\n";
    }
    // Threads that outlive the plug-in: it looks fine here and crashes a host.
    auto warnings = r.find("warnings");
    if (warnings != r.end() && warnings->is_array()) {
        for (const Json& warning : *warnings) {
            if (warning.is_string() && IsThreadsLeftWarning(warning.get<std::string>())) {
                line += "             " + indent + "note:  " + warning.get<std::string>() + "\n";
            }
        }
    }
    return line;
}

std::string Clock(double seconds) {
    int s = static_cast<int>(seconds + 0.5);
    char text[32];
    snprintf(text, sizeof(text), "%d:%02d", s / 60, s % 60);
    return text;
}

// A copy of a record whose texts are each one line: everything the table
// prints from a record comes from here.
Json Shown(const Json& record) {
    Json shown = record;
    for (auto& value : shown) {
        if (value.is_string()) {
            value = OneLine(value.get<std::string>());
        }
    }
    return shown;
}

}  // namespace

std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inBreak = false;
    for (size_t at = 0; at < text.size();) {
        size_t length = 0;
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
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string FormatTable(const std::vector<Json>& records, bool showSetAside) {
    std::string table = Fit("STATUS", 12) + " " + Fit("ARCH", 4) + " " + Fit("CATEGORY", 10) + " " +
                        Fit("NAME", 28) + " " + Fit("VENDOR", 20) + " FILE\n";
    for (const Json& r : records) {
        if (!showSetAside && IsSetAside(EffectiveStatus(r))) {
            continue;
        }
        const Json shown = Shown(r);
        if (const Json* sole = SoleNamesakeMember(r)) {
            // One row: the plug-in, with what was said of its file.
            Json merged = Shown(*sole);
            if (Text(merged, "architecture").empty()) {
                merged["architecture"] = Text(shown, "architecture");
            }
            Json warnings = shown.value("warnings", Json::array());
            for (const Json& warning : sole->value("warnings", Json::array())) {
                warnings.push_back(warning);
            }
            merged["warnings"] = warnings;
            table += Row(merged, "", FileNameOf(Text(shown, "path")));
            continue;
        }
        table += Row(shown, "", FileNameOf(Text(shown, "path")));
        auto members = r.find("members");
        if (members == r.end()) {
            continue;
        }
        for (const Json& m : *members) {
            if (!m.is_object()) {
                continue;  // the cache reader lets none through; the table must not throw
            }
            Json member = Shown(m);
            if (!member.contains("name")) {
                member["name"] = Text(member, "memberName");
            }
            const std::string format = Text(r, "format");
            const char* kind = format == "vst3"   ? "class "
                               : format == "clap" ? "plug-in "
                                                  : "member ";
            table += Row(member, "  ", kind + Text(member, "memberId"));
        }
    }
    return table;
}

Summary Summarize(const std::vector<Json>& records) {
    Summary s;
    for (const Json& r : records) {
        const std::string format = Text(r, "format");
        ++(format == "vst3" ? s.modules : format == "clap" ? s.clapFiles : s.dlls);
        s.cached += Text(r, "status") == "cached";
        ++s.files[StatusIndex(EffectiveStatus(r))];
        auto members = r.find("members");
        if (members == r.end() || !members->is_array()) {
            continue;
        }
        for (const Json& m : *members) {
            if (!m.is_object() || !m.contains("status")) {
                continue;  // listed, not scanned
            }
            ++s.members;
            s.pluginsInside += Text(r, "format") != "vst2";
            ++s.membersEnded[StatusIndex(EffectiveStatus(m))];
        }
    }
    return s;
}

int Summary::MemberFailures() const {
    int failures = 0;
    for (int i = 0; i < kRecordStatusCount; ++i) {
        failures += kRecordStatuses[i].failure ? membersEnded[i] : 0;
    }
    return failures;
}

bool Summary::AllGood() const {
    for (int i = 0; i < kRecordStatusCount; ++i) {
        if (kRecordStatuses[i].failure && files[i] > 0) {
            return false;
        }
    }
    return MemberFailures() == 0;
}

std::string FormatSummary(const Summary& s, double seconds) {
    // "(0 error, 1 crashed, 0 timeout, 0 blocked)": how plug-ins inside ended.
    std::string members;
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
    std::string files = Counted(s.dlls, "DLL", "DLLs");
    if (s.modules > 0) {
        files += ", " + Counted(s.modules, "VST 3 module", "VST 3 modules");
    }
    if (s.clapFiles > 0) {
        files += ", " + Counted(s.clapFiles, "CLAP file", "CLAP files");
    }
    const int shellMembers = s.members - s.pluginsInside;
    std::string scanned;
    if (shellMembers > 0 || s.pluginsInside == 0) {
        scanned = Counted(shellMembers, "shell member", "shell members");
    }
    if (s.pluginsInside > 0) {
        const std::string holders = s.modules > 0 && s.clapFiles > 0
                                        ? "VST 3 modules and CLAP files"
                                    : s.modules > 0 ? "VST 3 modules"
                                                    : "CLAP files";
        scanned += (scanned.empty() ? "" : " and ") +
                   Counted(s.pluginsInside, "plug-in", "plug-ins") + " inside " + holders;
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

std::string FormatSetAside(const Summary& s) {
    int total = 0;
    std::string parts;
    for (int i : SummaryOrder()) {
        const StatusInfo& status = kRecordStatuses[i];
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
    if (done > 0 && done < total) {
        line += ", about " + Clock(elapsed / done * (total - done)) + " left";
    }
    if (!current.empty()) {
        line += "  " + OneLine(FileNameOf(current));
    }
    return line;
}
