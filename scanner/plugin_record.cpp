/*
 * Turns what a scan server returned for one request into a PluginRecord: a status, an error in
 * words, crash, time-out or dialog facts, warnings, programs started and peak memory.
 * FillFromResult is the main path; for a request that carried a check it fills the description
 * first, then reads the check. FillMembersTogether splits one combined answer into per-member
 * records, reusing FillFromResult. The Amend functions adjust a record afterwards, and
 * ConcludeFromMembers turns an ok file whose members all failed into an error. The warning phrases
 * written here are matched again by WarnsOfAHostCrash, so those texts are shared state between
 * writing and recognising.
 */
#include "scanner/plugin_record.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "protocol/wire.h"
#include "scanner/check_record.h"
#include "scanner/crash_words.h"
#include "scanner/grouped.h"
#include "scanner/load_error_words.h"
#include "scanner/plugin_formats.h"
#include "scanner/report_values.h"
#include "scanner/clap/plugin_file_record.h"
#include "scanner/vst2/effect_record.h"
#include "scanner/vst3/module_record.h"

namespace {

// The call into the plug-in that ran when it crashed, from the dump's note;
// else the last thing the server said it was doing.
std::string CrashStage(const ServerCrash& crash, const RequestOutput& output) {
    // An empty step means the dump gave no note, so the server's last reported stage stands in.
    if (crash.step.empty()) {
        return output.LastStage();
    }
    return crash.lastHostCall.empty()
               ? crash.step
               : crash.step + " (its last host call: " + crash.lastHostCall + ")";
}

// WarnsOfAHostCrash recognises a warning by this exact ending, so changing the text changes what
// it recognises.
const char kThreadsLeftWords[] =
    " it started still ran after it was closed and freed: a host that unloads it may crash";
// Matched as a prefix by WarnsOfAHostCrash, which ties it to TogetherWarning.
const char kTogetherWords[] = "Scanned together in one server, its plug-ins ended ";

// A server's warning in words for the record.
std::string WarningInWords(const std::string& warning) {
    std::wstring library;
    unsigned long count = 0;
    // A warning that is not a threads-left report passes through unchanged.
    if (!ThreadsLeftBy(warning, &library, &count)) {
        return warning;
    }
    // A count of 1 gives "A thread it started still ran…"; 3 gives "3 threads it started still
    // ran…". The library name is read but not put into the words.
    return (count == 1 ? std::string("A thread") : std::to_string(count) + " threads") +
           kThreadsLeftWords;
}

std::vector<std::string> WarningsInWords(const std::vector<std::string>& warnings) {
    std::vector<std::string> words;
    for (const std::string& warning : warnings) {
        words.push_back(WarningInWords(warning));
    }
    return words;
}

void Warn(PluginRecord* record, const std::string& warning) {
    // The optional list is created on first use, so a record without warnings keeps it unset.
    if (!record->warnings) {
        record->warnings.emplace();
    }
    record->warnings->push_back(warning);
}

// The programs it started, each a warning too: a licence helper, an
// updater, or something worse, every one ended with its server.
void NotePrograms(PluginRecord* record, const RequestResult& result) {
    for (const JobEvent& program : result.programs) {
        // An empty path gives a fixed description rather than an empty name.
        std::string text = program.path.empty() ? "a program that ended before it could be named"
                                                : WideToUtf8(program.path);
        if (!program.startedBy.empty()) {
            text += " (started by " + WideToUtf8(program.startedBy) + ")";
        }
        if (!record->programs) {
            record->programs.emplace();
        }
        record->programs->push_back(text);
        Warn(record, "It started " + text + ", which was ended with the scan server");
    }
    if (result.peakMemoryMb > 0) {
        // Rounds to one decimal: 123.456 becomes round(1234.56) / 10 = 123.5; a zero or negative
        // peak leaves the record's value as it was.
        record->peakMemoryMb = std::round(result.peakMemoryMb * 10) / 10;
    }
}

// The crash site from the dump, and the last step the server reported.
void AddCrashSite(PluginRecord* record, const CrashReport& report, const std::string& stage) {
    // Without a read dump, neither crash facts nor a stage are added.
    if (!report.read) {
        return;
    }
    const CrashSite site = CrashSiteOf(report);
    record->crash = CrashFacts{site.code, site.what, site.module, site.offset, site.caller, stage};
    if (!stage.empty()) {
        // value_or("") lets this append even when no error was set.
        record->error = record->error.value_or("") + "; last step: " + stage;
    }
}

// The plug-ins a file's answer lists (shell members, VST 3 classes, CLAP
// plug-ins): id and name, not yet scanned.
std::vector<PluginRecord> ListedMembers(const ServerReport& report) {
    std::vector<PluginRecord> members;
    // Every listed member takes the file report's platform, or "" when the report names none.
    auto platform = report.values.find(wire::key::kPlatform);
    for (const auto& shell : report.shells) {
        PluginRecord member;
        member.memberId = shell.first;
        member.memberName = shell.second;
        member.architecture = platform != report.values.end() ? platform->second : "";
        members.push_back(member);
    }
    return members;
}

}  // namespace

// On failure, exists stays false and size and modified keep their defaults; each 64-bit value
// joins the high and low 32-bit halves.
FileStamp StampOf(const std::wstring& path) {
    FileStamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        stamp.exists = true;
        stamp.size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
        stamp.modified = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 |
                         data.ftLastWriteTime.dwLowDateTime;
    }
    return stamp;
}

// Reads ticks as a FILETIME and writes UTC with whole seconds, "YYYY-MM-DDThh:mm:ssZ"; returns ""
// when Windows cannot convert the value.
std::string IsoTime(uint64_t ticks) {
    FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME t;
    if (!FileTimeToSystemTime(&time, &t)) {
        return std::string();
    }
    char text[32];
    snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond);
    return text;
}

void ConcludeFromMembers(PluginRecord* record) {
    PluginRecord& r = *record;
    // Applies only to an ok file with at least one member.
    if (r.status != status::kOk || !r.members || r.members->empty()) {
        return;
    }
    std::vector<std::string> statuses;
    for (const PluginRecord& m : *r.members) {
        statuses.push_back(m.status.value_or(""));
        // One member whose status is not a failure, including an empty status for a member never
        // scanned, leaves the file ok.
        if (!IsFailure(statuses.back())) {
            return;  // usable, or not scanned
        }
    }
    // How the failed ones ended, in the order first met: "1 crashed, 1 error".
    auto ends = GroupedInOrder<std::string>(statuses, [](const std::string& s) { return s; });
    const FormatDescriptor* format = FormatNamed(r.format.value_or(""));
    // An unknown or missing format counts as plug-ins, not shell members.
    const bool shell = format && format->holdsShellMembers;
    const size_t n = r.members->size();
    std::string how;
    // With failure statuses A, B and A, how becomes "2 A, 1 B", and the error reads "All 3 of its
    // plug-ins failed (2 A, 1 B)"; a single member gives "Its only plug-in failed (A)", with the
    // bare status.
    for (const auto& [status, same] : ends) {
        how += (how.empty() ? "" : ", ") +
               (n == 1 ? status : std::to_string(same.size()) + " " + status);
    }
    r.status = status::kError;
    r.error = (n == 1 ? std::string("Its only ") + (shell ? "shell member" : "plug-in")
                      : "All " + std::to_string(n) + " of its " +
                            (shell ? "shell members" : "plug-ins")) +
              " failed (" + how + ")";
}

// Returns the only member when it was scanned and its name (or, lacking one, its listed name)
// equals the file's non-empty name; otherwise null.
const PluginRecord* SoleNamesakeMember(const PluginRecord& record) {
    if (!record.members || record.members->size() != 1) {
        return nullptr;
    }
    const PluginRecord& member = record.members->front();
    if (member.status.value_or("").empty()) {
        return nullptr;  // listed, not scanned: the file says all there is
    }
    std::string name = member.name.value_or("");
    if (name.empty()) {
        name = member.memberName.value_or("");
    }
    return !name.empty() && name == record.name.value_or("") ? &member : nullptr;
}

std::string TogetherWarning(const std::string& status, const std::string& error,
                            const std::vector<std::wstring>& evidence) {
    // Begins with kTogetherWords so that WarnsOfAHostCrash recognises it, and each evidence file
    // is appended after "; ".
    std::string warning = kTogetherWords + status + " (" + error +
                          "); scanned one at a time, none did: a host that opens several of "
                          "them may meet it";
    for (const std::wstring& file : evidence) {
        warning += "; " + WideToUtf8(file);
    }
    return warning;
}

bool WarnsOfAHostCrash(const std::string& warning) {
    // sizeof includes the terminator, hence the - 1; comparing from 0 on a shorter warning
    // compares the whole of it against the full phrase and cannot match.
    const size_t length = sizeof(kThreadsLeftWords) - 1;
    const size_t together = sizeof(kTogetherWords) - 1;
    return (warning.size() >= length &&
            warning.compare(warning.size() - length, length, kThreadsLeftWords) == 0) ||
           warning.compare(0, together, kTogetherWords) == 0;
}

const char* FormatName(PluginFormat format) {
    return DescriptorOf(format).word;
}

PluginRecord NewRecord(const std::wstring& path, const char* arch, const FileStamp& stamp,
                       PluginFormat format) {
    PluginRecord r;
    r.path = WideToUtf8(path);
    r.format = FormatName(format);
    r.architecture = arch;
    // Status and error are set but empty: SoleNamesakeMember reads an empty status as listed but
    // not scanned.
    r.status = "";
    r.error = "";
    // Size and modified time are filled only for a file that exists.
    if (stamp.exists) {
        r.fileSize = stamp.size;
        r.modified = IsoTime(stamp.modified);
    }
    return r;
}

void FillFromResult(PluginRecord* record, const RequestResult& result, const ScanLimits& limits,
                    std::vector<PluginRecord>* listed) {
    if (HoldsCheck(result)) {
        // The plug-in was described before its check began: the description
        // stands as a finished request's, and how the server ended is the
        // check's.
        RequestResult described = result;
        described.kind = RequestResult::Kind::kCompleted;
        described.output.check.clear();
        FillFromResult(record, described, limits, listed);
        record->check = ReadCheck(result, limits, FormatNamed(record->format.value_or("")));
        return;
    }
    PluginRecord& r = *record;
    // Replaces any earlier warnings with this result's.
    r.warnings = WarningsInWords(result.output.warnings);
    std::string reportError;
    ServerReport report;
    // An empty report is never parsed, so reportError stays empty in that case.
    bool haveReport = !result.output.report.empty() &&
                      ParseServerReport(result.output.report, &report, &reportError);
    // Members are listed only from a completed request with a readable report; otherwise *listed
    // is emptied.
    if (listed) {
        *listed = haveReport && result.kind == RequestResult::Kind::kCompleted
                      ? ListedMembers(report)
                      : std::vector<PluginRecord>();
    }
    // A report that is neither a module nor a CLAP report is read as an effect's.
    if (haveReport && IsModuleReport(report)) {
        FillModuleReport(record, report);
    } else if (haveReport && IsClapReport(report)) {
        FillClapReport(record, report);
    } else if (haveReport) {
        FillEffectReport(record, report, result.output);
    }
    unsigned long answers = 0;
    std::string repeated;
    if (ShellListingStopped(result.output, &answers, &repeated)) {
        r.membersTruncated = true;
        // Without a readable report, report holds no shells, so the count given is 0.
        Warn(record, ShellCutWarning(answers, report.shells.size(), repeated));
    }
    switch (result.kind) {
        case RequestResult::Kind::kCompleted:
            // The server's first error outranks an unreadable report.
            if (!result.output.errors.empty()) {
                r.status = status::kError;
                r.error = result.output.errors.front();
                ExplainLoadFailure(record, result.output);
            } else if (!haveReport) {
                r.status = status::kError;
                r.error = "Unreadable report from the server: " + reportError;
            } else {
                r.status = status::kOk;
            }
            break;
        case RequestResult::Kind::kCrashed:
            r.status = status::kCrashed;
            r.error = ExplainServerEnd(result.crash);
            r.exitCode = result.crash.exitCode;
            r.dumpPath = WideToUtf8(result.crash.dumpPath);
            r.lastStage = CrashStage(result.crash, result.output);
            AddCrashSite(record, result.crash.report, *r.lastStage);
            break;
        case RequestResult::Kind::kTimedOut: {
            // The memory limit ends as a time-out and the program limit as an error, and limit
            // records which one it was.
            if (result.limit == RequestResult::Limit::kMemory ||
                result.limit == RequestResult::Limit::kProgram) {
                const bool memory = result.limit == RequestResult::Limit::kMemory;
                r.status = memory ? status::kTimeout : status::kError;
                r.error = "It " + StoppedWords(result) + " and was stopped, at: " +
                          result.output.LastStage();
                r.limit = memory ? "memory" : "programs";
                r.lastStage = result.output.LastStage();
                break;
            }
            // For example, a silence limit of 30 gives "No progress for 30 seconds after: "
            // followed by the last stage.
            std::string error = result.limit == RequestResult::Limit::kMaxTime
                                    ? "Not finished after the --max-time of " +
                                          std::to_string(limits.maxTimeSeconds) + " seconds, at: "
                                    : "No progress for " + std::to_string(limits.silenceSeconds) +
                                          " seconds after: ";
            error += result.output.LastStage();
            if (!result.windowTitles.empty()) {
                // Only the first window title goes into the error; all of them go into windows.
                error +=
                    "; the plug-in was showing a window: \"" + result.windowTitles.front() + "\"";
            }
            r.status = status::kTimeout;
            r.error = error;
            r.limit = result.limit == RequestResult::Limit::kMaxTime ? "maxTime" : "silence";
            r.lastStage = result.output.LastStage();
            r.windows = result.windowTitles;
            break;
        }
        case RequestResult::Kind::kBlocked: {
            const BlockingDialog& dialog = result.dialog;
            // "Title" — text (the dash in UTF-8): what the dialog said to a person.
            r.status = status::kBlocked;
            // A title "Licence" with text "Not activated" gives "\"Licence\" — Not activated"; an
            // empty title gives "An untitled dialog".
            r.error = (dialog.title.empty() ? "An untitled dialog" : "\"" + dialog.title + "\"") +
                      (dialog.text.empty() ? "" : " \xE2\x80\x94 " + dialog.text);
            r.lastStage = result.output.LastStage();
            r.dialog = DialogFacts{dialog.title, dialog.text, WideToUtf8(dialog.shotPath)};
            if (dialog.shotPath.empty()) {
                Warn(record, "No picture of the dialog: " + dialog.shotError);
            }
            break;
        }
        case RequestResult::Kind::kServerUnavailable:
            r.status = status::kError;
            r.error = result.error;
            break;
    }
    // Programs and peak memory are noted whatever way the request ended.
    NotePrograms(record, result);
}

// Returns false and leaves *members untouched whenever the combined answer cannot be split with
// certainty: a request that did not complete, server errors, dropped lines, a format without
// memberIdKey, programs started, or a warning not already on the file.
bool FillMembersTogether(std::vector<PluginRecord>* members, const RequestResult& result,
                         const ScanLimits& limits, const FormatDescriptor& format,
                         const std::vector<std::string>& fileWarnings) {
    const RequestOutput& output = result.output;
    if (result.kind != RequestResult::Kind::kCompleted || !output.errors.empty() ||
        output.droppedLines > 0 || !format.memberIdKey || !result.programs.empty()) {
        return false;
    }
    for (const std::string& warning : WarningsInWords(output.warnings)) {
        if (std::find(fileWarnings.begin(), fileWarnings.end(), warning) == fileWarnings.end()) {
            return false;  // whose it was, only the requests of each can tell
        }
    }
    // The reports, each from its opening line, by the id they name.
    std::vector<std::vector<std::string>> reports;
    // Each kReportOpen line begins a new report; a line before the first one makes the answer
    // unusable.
    for (const std::string& line : output.report) {
        if (line == wire::kReportOpen) {
            reports.emplace_back();
        }
        if (reports.empty()) {
            return false;
        }
        reports.back().push_back(line);
    }
    // Keyed by each report's member id, so a repeated id keeps the later report; the pointers into
    // reports stay valid because reports no longer changes.
    std::map<std::string, std::pair<const std::vector<std::string>*, std::string>> byId;
    for (const std::vector<std::string>& lines : reports) {
        ServerReport report;
        std::string error;
        if (!ParseServerReport(lines, &report, &error)) {
            return false;
        }
        byId[ReportText(report, format.memberIdKey)] = {&lines,
                                                        ReportText(report, format.memberErrorKey)};
    }
    // Members are filled on a copy, so a member found missing partway through leaves *members as
    // it was.
    std::vector<PluginRecord> filled = *members;
    for (PluginRecord& member : filled) {
        auto found = byId.find(member.memberId.value_or(""));
        if (found == byId.end()) {
            return false;
        }
        // What a request for this one alone would have brought: its report,
        // and the line that says why it could not be described.
        RequestResult alone;
        alone.output.report = *found->second.first;
        if (!found->second.second.empty()) {
            alone.output.errors.push_back(found->second.second);
        }
        FillFromResult(&member, alone, limits);
    }
    *members = std::move(filled);
    return true;
}

void AmendWithLaterCrash(PluginRecord* record, const ServerCrash& crash) {
    PluginRecord& r = *record;
    // Overrides whatever status the finished scan had; the crash's own step serves as the stage.
    r.status = status::kCrashed;
    r.error = "Crashed after its scan had finished: " + ExplainServerEnd(crash);
    r.exitCode = crash.exitCode;
    r.dumpPath = WideToUtf8(crash.dumpPath);
    Warn(record, "crashed after its scan had finished (a thread it left running)");
    AddCrashSite(record, crash.report, crash.step);
}

void AmendWithWarnings(PluginRecord* record, const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) {
        Warn(record, WarningInWords(warning));
    }
}

std::string MemoryWords(double mb) {
    char text[32];
    // Whole gigabytes only: 2048 gives "2 GB", while 1536 gives "1536 MB" and 512 gives "512 MB".
    if (mb >= 1024 && std::fmod(mb, 1024) == 0) {
        snprintf(text, sizeof(text), "%.0f GB", mb / 1024);
    } else {
        snprintf(text, sizeof(text), "%.0f MB", mb);
    }
    return text;
}

std::string StoppedWords(const RequestResult& result) {
    if (result.limit == RequestResult::Limit::kMemory) {
        return "used more than " + MemoryWords(result.memoryLimitMb) + " of memory";
    }
    const JobEvent* program = result.programs.empty() ? nullptr : &result.programs.front();
    // The trailing comma lets FillFromResult's " and was stopped" follow on: "It started a program
    // (x), which --no-programs forbids, and was stopped, at: …".
    return "started a program (" +
           (program && !program->path.empty() ? WideToUtf8(program->path)
                                              : std::string("unnamed")) +
           "), which --no-programs forbids,";
}

double ServerMemoryLimitMb(double asked, double machineMb, bool is32Bit) {
    constexpr double kMost32BitMb = 4096;  // the address space, large-address-aware
    // A positive request wins, else half the machine: asked 0 on 16384 MB gives 8192, cut to 4096
    // for a 32-bit server; asked 6000 for 32-bit also gives 4096.
    const double limit = asked > 0 ? asked : machineMb / 2;
    return is32Bit ? std::min(limit, kMost32BitMb) : limit;
}
