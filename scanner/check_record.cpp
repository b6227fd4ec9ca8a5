/*
 * Turns a check's output lines, and the way its server request ended, into CheckFacts. The lines
 * are parsed once into steps, warnings, an unfinished step and that step's last announced call.
 * The request's outcome then chooses the verdict and an error sentence placed at the call where
 * the server ended. The verdict table also serves word lookups, brief summaries, counts in words
 * and the decision whether a cached record needs checking again.
 */
#include "scanner/check_record.h"

#include <cstring>

#include "foundation/host_text.h"
#include "protocol/wire.h"
#include "scanner/crash_words.h"
#include "scanner/record_status.h"
#include "scanner/record_json.h"

// The first column is the word CheckVerdictOf matches, and the second is the label used in
// summaries. The first bool is true only for passed and warnings. Row order is the index
// CheckVerdictIndex returns and the slot order of counts arrays.
const CheckVerdictInfo kCheckVerdicts[kCheckVerdictCount] = {
    {check_verdict::kCrashed, "crashed", "crashed", false, true},
    {check_verdict::kHung, "hung", "hung", false, true},
    {check_verdict::kBlocked, "stood at a dialog", "dialog", false, true},
    {check_verdict::kFailed, "failed", "failed", false, false},
    {check_verdict::kWarnings, "passed with warnings", "warnings", true, false},
    {check_verdict::kPassed, "passed", "passed", true, false},
};

namespace {

// What the check's lines say, each parsed once.
struct CheckLines {
    std::vector<CheckStepFacts> steps;
    std::vector<std::string> warnings;
    std::string unfinished;  // a step begun and never ended: where the server stopped
    std::string lastCall;    // the call announced last in the unfinished step
    // Counts lines that are not JSON objects, plus objects that carry none of the known keys.
    size_t unreadable = 0;
};

std::string TextAt(const Json& line, const char* key) {
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Keys are tested in a fixed order, so a line holding both begin and step counts only as a begin.
// The sequence begin A, call X, step A leaves nothing unfinished, while begin A, call X alone
// leaves A unfinished with X as its last call.
CheckLines ParseCheckLines(const std::vector<std::string>& lines) {
    CheckLines read;
    for (const std::string& text : lines) {
        // With exceptions turned off, malformed text yields a value that is not an object, so it
        // is counted rather than thrown.
        const Json line = Json::parse(text, nullptr, false);
        if (!line.is_object()) {
            ++read.unreadable;
        } else if (line.contains(wire::check::kBegin)) {
            read.unfinished = TextAt(line, wire::check::kBegin);
            read.lastCall.clear();
        } else if (line.contains(wire::check::kCall)) {
            read.lastCall = TextAt(line, wire::check::kCall);
        } else if (line.contains(wire::check::kStep)) {
            CheckStepFacts step;
            step.name = TextAt(line, wire::check::kStep);
            step.status = TextAt(line, wire::check::kStatus);
            step.note = TextAt(line, wire::check::kNote);
            step.picture = TextAt(line, wire::check::kPicture);
            auto seconds = line.find(wire::check::kSeconds);
            // A missing or non-numeric seconds field reads as 0.
            step.seconds =
                seconds != line.end() && seconds->is_number() ? seconds->get<double>() : 0;
            if (step.name == read.unfinished) {
                read.unfinished.clear();
                read.lastCall.clear();
            }
            read.steps.push_back(step);
        } else if (line.contains(wire::check::kWarning)) {
            read.warnings.push_back(TextAt(line, wire::check::kWarning));
        } else {
            ++read.unreadable;
        }
    }
    return read;
}

std::string Capitalized(std::string text) {
    // Only an ASCII lowercase first letter changes; any other first byte is left alone.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

// " (block 3)" at a call's end as ", block 3".
std::string BlockOf(const std::string& call) {
    const std::string marker = " (block ";
    size_t at = call.find(marker);
    // Everything after the first marker up to the final ')' is kept, so "x (block 3, y)" gives ",
    // block 3, y". The empty-string case stops at find before back() is reached.
    if (at == std::string::npos || call.back() != ')') {
        return std::string();
    }
    return ", block " + call.substr(at + marker.size(), call.size() - at - marker.size() - 1);
}

// The server's end in a step: the call the dump's note names, else the
// call last announced in the step the check had begun, else that step.
std::string CallAtEnd(const RequestResult& result, const CheckLines& lines) {
    // A crash whose dump named a step takes precedence over anything the lines say.
    if (result.kind == RequestResult::Kind::kCrashed && !result.crash.step.empty()) {
        return result.crash.step;
    }
    return lines.lastCall.empty() ? lines.unfinished : lines.lastCall;
}

}  // namespace

const CheckVerdictInfo* CheckVerdictOf(const std::string& word) {
    for (const CheckVerdictInfo& info : kCheckVerdicts) {
        if (word == info.word) {
            return &info;
        }
    }
    return nullptr;
}

int CheckVerdictIndex(const std::string& word) {
    const CheckVerdictInfo* info = CheckVerdictOf(word);
    // An unknown word maps to kCheckVerdictCount, which is the extra "other" slot of a counts
    // array.
    return info ? static_cast<int>(info - kCheckVerdicts) : kCheckVerdictCount;
}

// counts holds one slot per verdict plus a last slot for other words. total sums every slot, and
// zero slots are left out of the words: counts {1,0,0,0,0,3,0} give total 4 and "3 passed, 1
// crashed".
std::string CheckCountsInWords(const int (&counts)[kCheckVerdictCount + 1], int* total) {
    *total = 0;
    std::string words;
    for (int i = kCheckVerdictCount; i >= 0; --i) {  // passed first, any other last
        *total += counts[i];
        if (counts[i] > 0) {
            words += (words.empty() ? "" : ", ") + std::to_string(counts[i]) + " " +
                     (i < kCheckVerdictCount ? kCheckVerdicts[i].label : "other");
        }
    }
    return words;
}

bool HoldsCheck(const RequestResult& result) {
    // Any check line at all, even an unreadable one, marks the result as holding a check.
    return !result.output.check.empty();
}

// The deeper tests, the same in every format: their steps, and their calls
// ("setups: processReplacing (96000 Hz, 1 sample a block, block 7)"), told
// with the set-up they ran at.
namespace {

// Each call names one deeper test. The assertion below ties only the count to wire::kDeepTests,
// not the names or their order.
const CheckCallWords kTestWords[] = {
    {"setups", "while tested across sample rates and block sizes"},
    {"buffers", "while its buffers were tested"},
    {"state-load", "while it was given states to load"},
    {"programs", "while its programs were switched through"},
    {"parameters", "while its parameters were tested"},
    {"parameter-thread", "while another thread edited its parameters as it processed"},
    {"realtime", "while its processing was watched for calls a real-time thread must not make"},
    {"editor-use", "while its editor was opened and closed"},
    {"host-contract", "while it processed on an audio thread beside the host's main thread"},
};
static_assert(sizeof(kTestWords) / sizeof(kTestWords[0]) ==
                  sizeof(wire::kDeepTests) / sizeof(wire::kDeepTests[0]),
              "every deeper test has its words");

}  // namespace

// A built-in test matches when the call equals its name or continues with ": ". Any parenthesised
// set-up at the end is then appended, so "parameters: setParameter (block 2)" gives "while its
// parameters were tested (block 2)". Unmatched calls read "in <call>".
std::string CheckCallInWords(const std::string& call, const FormatDescriptor* format) {
    if (call.empty()) {
        return "after its last step";
    }
    for (const CheckCallWords& w : kTestWords) {
        const size_t length = strlen(w.call);
        if (call.compare(0, length, w.call) != 0 ||
            (call.size() > length && call.compare(length, 2, ": ") != 0)) {
            continue;
        }
        const size_t open = call.find('(');
        return w.words + (open == std::string::npos || call.back() != ')'
                              ? std::string()
                              : " " + call.substr(open));
    }
    // The format's words are read as an array ended by an entry with a null call. They match by
    // prefix alone, and only the block number is added.
    for (const CheckCallWords* w = format ? format->checkWords : nullptr; w && w->call; ++w) {
        if (call.compare(0, strlen(w->call), w->call) == 0) {
            return w->words + BlockOf(call);
        }
    }
    return "in " + call;
}

CheckFacts ReadCheck(const RequestResult& result, const ScanLimits& limits,
                     const FormatDescriptor* format) {
    // Unreadable lines become one extra warning, so they can turn a pass into warnings.
    const CheckLines lines = ParseCheckLines(result.output.check);
    CheckFacts check;
    check.steps = lines.steps;
    check.warnings = lines.warnings;
    if (lines.unreadable > 0) {
        check.warnings.push_back(std::to_string(lines.unreadable) +
                                 " of the check's lines could not be read");
    }
    // When several steps carry a picture, the last one is kept.
    for (const CheckStepFacts& step : lines.steps) {
        if (!step.picture.empty()) {
            check.editorPicture = step.picture;
        }
    }
    const std::string call = CallAtEnd(result, lines);
    const std::string where = Capitalized(CheckCallInWords(call, format));
    // where is set here for every end except completion; a completed check fills it only when it
    // fails.
    if (result.kind != RequestResult::Kind::kCompleted) {
        check.where = CheckCallInWords(call, format);
    }
    // The step the server ended in, with how it ended.
    auto endedIn = [&](const char* how) {
        check.steps.push_back(
            {lines.unfinished.empty() ? call : lines.unfinished, how, 0, call, std::string()});
    };
    switch (result.kind) {
        case RequestResult::Kind::kCrashed: {
            check.verdict = check_verdict::kCrashed;
            check.error = where + ": " + ExplainServerEnd(result.crash);
            check.exitCode = result.crash.exitCode;
            check.dumpPath = WideToUtf8(result.crash.dumpPath);
            // Crash site facts are added only when the crash report was read; the exit code and
            // dump path are kept in either case.
            if (result.crash.report.read) {
                const CrashSite site = CrashSiteOf(result.crash.report);
                check.crash =
                    CrashFacts{site.code, site.what, site.module, site.offset, site.caller, call};
            }
            endedIn(check_verdict::kCrashed);
            break;
        }
        case RequestResult::Kind::kTimedOut:
            // A memory or program limit gives failed, with StoppedWords as the reason. Every other
            // limit gives hung.
            if (result.limit == RequestResult::Limit::kMemory ||
                result.limit == RequestResult::Limit::kProgram) {
                check.verdict = check_verdict::kFailed;
                check.error = where + ": it " + StoppedWords(result) + " and was stopped";
                endedIn(check_verdict::kFailed);
                break;
            }
            check.verdict = check_verdict::kHung;
            // With silenceSeconds 30, a silent buffers test reads "While its buffers were tested:
            // no progress for 30 seconds".
            check.error =
                where + ": " +
                (result.limit == RequestResult::Limit::kMaxTime
                     ? "not finished within the --max-time of " +
                           std::to_string(limits.maxTimeSeconds) + " seconds"
                     : "no progress for " + std::to_string(limits.silenceSeconds) + " seconds");
            endedIn(check_verdict::kHung);
            break;
        case RequestResult::Kind::kBlocked: {
            const BlockingDialog& dialog = result.dialog;
            check.verdict = check_verdict::kBlocked;
            // An empty title shows as untitled, and the dialog text is added only when present.
            check.error = where + ", it stood at a dialog: " +
                          (dialog.title.empty() ? "untitled" : "\"" + dialog.title + "\"") +
                          (dialog.text.empty() ? "" : " \xE2\x80\x94 " + dialog.text);
            check.dialog = DialogFacts{dialog.title, dialog.text, WideToUtf8(dialog.shotPath)};
            endedIn(check_verdict::kBlocked);
            break;
        }
        case RequestResult::Kind::kServerUnavailable:
            // No step is added here; the request's own error text is used as it is.
            check.verdict = check_verdict::kFailed;
            check.error = result.error;
            break;
        case RequestResult::Kind::kCompleted:
            // Only the first failed step sets the error, because later ones find it non-empty. Its
            // note follows the capitalized step words.
            for (const CheckStepFacts& step : lines.steps) {
                if (step.status == wire::check::kFailed && check.error.empty()) {
                    check.verdict = check_verdict::kFailed;
                    check.where = CheckCallInWords(step.name, format);
                    check.error = Capitalized(check.where) + ": " + step.note;
                }
            }
            // A step that was begun but never ended, with no failed step before it, is itself a
            // failure.
            if (!lines.unfinished.empty() && check.error.empty()) {
                check.verdict = check_verdict::kFailed;
                check.where = CheckCallInWords(call, format);
                check.error = "The server ended its check " + check.where + " without a word";
            }
            // This is reached only when nothing failed. Any warning, including the
            // unreadable-lines one, gives warnings rather than passed.
            if (check.verdict.empty()) {
                check.verdict =
                    check.warnings.empty() ? check_verdict::kPassed : check_verdict::kWarnings;
            }
            break;
    }
    return check;
}

std::string CheckInBrief(const CheckFacts& check) {
    const CheckVerdictInfo* info = CheckVerdictOf(check.verdict);
    const std::string label = info ? info->label : check.verdict;
    // A warnings verdict ignores where and reports a count, so one warning reads "passed, 1
    // warning". An unknown verdict word is shown as it is.
    if (check.verdict == check_verdict::kWarnings) {
        const size_t n = check.warnings.size();
        return "passed, " + std::to_string(n) + (n == 1 ? " warning" : " warnings");
    }
    // Otherwise the label is followed by where, as in "hung while its editor was opened and
    // closed".
    return check.where.empty() ? label : label + " " + check.where;
}

// A record with members is judged by its members alone, and it needs a check when any member does.
// An ok record needs one when it has no check, or when full is set and no step names a deeper
// test. It also needs one when retryFailed is set and its verdict is not a passing one, unknown
// words included.
bool NeedsCheck(const PluginRecord& cached, bool retryFailed, bool full) {
    // A check that ran the deeper tests has a step for each it ran.
    auto ranTests = [](const CheckFacts& check) {
        for (const CheckStepFacts& step : check.steps) {
            for (const CheckCallWords& w : kTestWords) {
                if (step.name == w.call) {
                    return true;
                }
            }
        }
        return false;
    };
    auto needs = [&](const PluginRecord& r) {
        if (r.status != status::kOk) {
            return false;  // nothing to check: it could not be described
        }
        if (!r.check || (full && !ranTests(*r.check))) {
            return true;
        }
        const CheckVerdictInfo* info = CheckVerdictOf(r.check->verdict);
        return retryFailed && !(info && info->passed);
    };
    // An empty members list is treated the same as none, so the record itself is judged.
    if (!cached.members || cached.members->empty()) {
        return needs(cached);
    }
    for (const PluginRecord& member : *cached.members) {
        if (needs(member)) {
            return true;
        }
    }
    return false;
}

bool AnyChecked(const std::vector<PluginRecord>& records) {
    // A record counts if it or any of its members has a check; an absent members list adds
    // nothing.
    for (const PluginRecord& r : records) {
        if (r.check) {
            return true;
        }
        for (const PluginRecord& m : r.members.value_or(std::vector<PluginRecord>())) {
            if (m.check) {
                return true;
            }
        }
    }
    return false;
}
