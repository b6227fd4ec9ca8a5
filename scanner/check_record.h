// The first-use check in a record: read once from the check's lines of a
// request and how the server ended in it, with its verdict in words a
// musician can act on ("crashed while processing audio, block 3").
#pragma once

#include <string>

#include "client/scan_session.h"
#include "scanner/plugin_formats.h"
#include "scanner/plugin_record.h"

// The verdicts, the one place they are spelled.
namespace check_verdict {
constexpr char kPassed[] = "passed";
constexpr char kWarnings[] = "warnings";  // passed, with warnings of its output or state
constexpr char kFailed[] = "failed";      // a step did not do what a host needs
constexpr char kCrashed[] = "crashed";
constexpr char kHung[] = "hung";
constexpr char kBlocked[] = "blocked";  // stood at a dialog
}  // namespace check_verdict

struct CheckVerdictInfo {
    const char* word;
    const char* label;  // the page's: "passed with warnings"
    const char* brief;  // the table's column: "warnings"
    bool passed;        // a pass, with or without warnings
    bool hostDies;      // a host taking the same step would crash or stop
};

constexpr int kCheckVerdictCount = 6;
extern const CheckVerdictInfo kCheckVerdicts[kCheckVerdictCount];

// The verdict's row; null for a word this scanner does not know.
const CheckVerdictInfo* CheckVerdictOf(const std::string& word);
// Its index in kCheckVerdicts; kCheckVerdictCount for any other word.
int CheckVerdictIndex(const std::string& word);

// Checks counted by verdict (the index kCheckVerdicts', the last any
// other) in words, passed first: "6 passed, 1 passed with warnings,
// 1 crashed"; *total gets how many there are.
std::string CheckCountsInWords(const int (&counts)[kCheckVerdictCount + 1], int* total);

// Whether the request's answer holds a check: the server began one.
bool HoldsCheck(const RequestResult& result);

// The record's check from the request that described the plug-in and then
// checked it: its steps, warnings and picture, and how the server ended.
CheckFacts ReadCheck(const RequestResult& result, const ScanLimits& limits,
                     const FormatDescriptor* format);

// A call into a plug-in, or a check's step, in words: "while processing
// audio, block 3", "when its editor opened"; "in <call>" for a call the
// format has no words for.
std::string CheckCallInWords(const std::string& call, const FormatDescriptor* format);

// The check in a few words: "passed", "passed, 2 warnings", "failed while
// its state was saved or restored", "crashed while processing audio, block 3".
std::string CheckInBrief(const CheckFacts& check);

// Whether a record or any of its members holds a check.
bool AnyChecked(const std::vector<PluginRecord>& records);

// Whether a cached record must be scanned again for a run with --check: a
// usable plug-in in it was never checked (full: never with the deeper
// tests), or (retryFailed) its check ended in anything but a pass.
bool NeedsCheck(const PluginRecord& cached, bool retryFailed, bool full = false);
