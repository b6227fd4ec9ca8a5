// What a person sees: a table of results on standard output, a progress line
// on standard error (redrawn in place on a terminal, plain lines otherwise).
#pragma once

#include <string>
#include <vector>

#include "client/server_protections.h"
#include "scanner/check_record.h"
#include "scanner/plugin_formats.h"
#include "scanner/plugin_record.h"

void WriteOut(const std::string& utf8);
void WriteErr(const std::string& utf8);
bool ErrorIsTerminal();

// Text as one printable line, for the terminal: a run of line breaks and tabs
// (TAB, LF, VT, FF, CR, U+0085, U+2028, U+2029) becomes one space, since
// it separated words; any other control character (C0, DEL, C1) and any byte
// that is not UTF-8 becomes U+FFFD, the mark the plug-in text reader already
// uses for what it cannot read: one column wide, and never mistaken for a
// real "?" in a name. Escape sequences and stray bytes never reach a terminal.
std::string OneLine(const std::string& utf8);

// One line per DLL and per shell member, with errors and dump paths below.
// DLLs set aside (not plug-ins, skipped) only with showSetAside.
std::string FormatTable(const std::vector<PluginRecord>& records, bool showSetAside);

struct Summary {
    // Files by format, the index AllFormats'; a file of no format (or of
    // one unknown) counts with the first, the DLLs. A VST 3 bundle counts
    // once for each architecture's module.
    int filesOfFormat[kFormatCount] = {};
    int cached = 0;
    // Files by status, the index kRecordStatuses'; the last, any other.
    int files[kRecordStatusCount + 1] = {};
    // Shell members, VST 3 classes and CLAP plug-ins scanned, and how they
    // ended.
    int members = 0;
    int membersOfFormat[kFormatCount] = {};  // of them, those inside files of each format
    int membersEnded[kRecordStatusCount + 1] = {};
    // First-use checks by verdict, the index kCheckVerdicts' (crashed
    // first); the last, any other.
    int checks[kCheckVerdictCount + 1] = {};

    int FilesOf(PluginFormat format) const {
        return filesOfFormat[FormatPosition(DescriptorOf(format))];
    }
    int Files(const char* status) const { return files[StatusIndex(status)]; }
    int Members(const char* status) const { return membersEnded[StatusIndex(status)]; }
    int MemberFailures() const;
    bool AnyCrashed() const {
        return Files(status::kCrashed) + Members(status::kCrashed) +
                   checks[CheckVerdictIndex(check_verdict::kCrashed)] >
               0;
    }
    // No check ended in anything but a pass (with or without warnings).
    bool ChecksGood() const;
    bool AllGood() const;
    void CountCheck(const PluginRecord& record);
};

Summary Summarize(const std::vector<PluginRecord>& records);
std::string FormatSummary(const Summary& summary, double seconds);
// "First use checked for 5 plug-ins: 3 passed, 1 passed with warnings,
// 1 crashed", or "" when none was checked.
std::string FormatCheckSummary(const Summary& summary);
// "3 DLLs set aside (2 not plug-ins, 1 skipped); --all lists them", or ""
// when none were.
std::string FormatSetAside(const Summary& summary);

// --untrusted's protections, a line each: "  low integrity: applied (why)",
// or "not available (why)", under a heading.
std::string FormatProtections(const std::vector<ProtectionOutcome>& protections);

// "[5/12] 0:12 elapsed, about 0:20 left  Shell.dll"
std::string FormatProgress(int done, int total, double elapsedSeconds, const std::string& current);
