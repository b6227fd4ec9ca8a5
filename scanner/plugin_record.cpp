#include "scanner/plugin_record.h"

#include <windows.h>

#include <cstdio>

#include "protocol/wire.h"
#include "scanner/crash_words.h"
#include "scanner/grouped.h"
#include "scanner/load_error_words.h"
#include "scanner/clap/plugin_file_record.h"
#include "scanner/vst2/effect_record.h"
#include "scanner/vst3/module_record.h"

namespace {

// The call into the plug-in that ran when it crashed, from the dump's note;
// else the last thing the server said it was doing.
std::string CrashStage(const ServerCrash& crash, const RequestOutput& output) {
    if (crash.step.empty()) {
        return output.LastStage();
    }
    return crash.lastHostCall.empty()
               ? crash.step
               : crash.step + " (its last host call: " + crash.lastHostCall + ")";
}

const char kThreadsLeftWords[] =
    " it started still ran after it was closed and freed: a host that unloads it may crash";

// A server's warning in words for the record.
std::string WarningInWords(const std::string& warning) {
    std::wstring library;
    unsigned long count = 0;
    if (!ThreadsLeftBy(warning, &library, &count)) {
        return warning;
    }
    return (count == 1 ? std::string("A thread") : std::to_string(count) + " threads") +
           kThreadsLeftWords;
}

Json WarningsInWords(const std::vector<std::string>& warnings) {
    Json words = Json::array();
    for (const std::string& warning : warnings) {
        words.push_back(WarningInWords(warning));
    }
    return words;
}

// The crash site from the dump, and the last step the server reported.
void AddCrashSite(Json* record, const CrashReport& report, const std::string& stage) {
    if (!report.read) {
        return;
    }
    const CrashSite site = CrashSiteOf(report);
    (*record)["crash"] = {{"code", site.code},     {"what", site.what},     {"module", site.module},
                          {"offset", site.offset}, {"caller", site.caller}, {"stage", stage}};
    if (!stage.empty()) {
        (*record)["error"] = (*record)["error"].get<std::string>() + "; last step: " + stage;
    }
}

// The plug-ins a file's answer lists (shell members, VST 3 classes, CLAP
// plug-ins): id and name, not yet scanned.
Json ListedMembers(const ServerReport& report) {
    Json members = Json::array();
    for (const auto& shell : report.shells) {
        Json member;
        member["memberId"] = shell.first;
        member["memberName"] = shell.second;
        member["architecture"] =
            report.values.count(wire::key::kPlatform) ? report.values.at(wire::key::kPlatform) : "";
        members.push_back(member);
    }
    return members;
}

}  // namespace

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

void ConcludeFromMembers(Json* record) {
    Json& r = *record;
    auto members = r.find("members");
    if (r.value("status", "") != "ok" || members == r.end() || !members->is_array() ||
        members->empty()) {
        return;
    }
    std::vector<std::string> statuses;
    for (const Json& m : *members) {
        statuses.push_back(m.is_object() ? m.value("status", "") : std::string());
        if (!IsFailure(statuses.back())) {
            return;  // usable, or not scanned
        }
    }
    // How the failed ones ended, in the order first met: "1 crashed, 1 error".
    auto ends = GroupedInOrder<std::string>(statuses, [](const std::string& s) { return s; });
    const bool shell = r.value("format", "") == "vst2";
    const size_t n = members->size();
    std::string how;
    for (const auto& [status, same] : ends) {
        how += (how.empty() ? "" : ", ") +
               (n == 1 ? status : std::to_string(same.size()) + " " + status);
    }
    r["status"] = "error";
    r["error"] = (n == 1 ? std::string("Its only ") + (shell ? "shell member" : "plug-in")
                         : "All " + std::to_string(n) + " of its " +
                               (shell ? "shell members" : "plug-ins")) +
                 " failed (" + how + ")";
}

const Json* SoleNamesakeMember(const Json& record) {
    auto members = record.find("members");
    if (members == record.end() || !members->is_array() || members->size() != 1 ||
        !(*members)[0].is_object()) {
        return nullptr;
    }
    const Json& member = (*members)[0];
    if (member.value("status", "").empty()) {
        return nullptr;  // listed, not scanned: the file says all there is
    }
    std::string name = member.value("name", "");
    if (name.empty()) {
        name = member.value("memberName", "");
    }
    return !name.empty() && name == record.value("name", "") ? &member : nullptr;
}

bool IsThreadsLeftWarning(const std::string& warning) {
    const size_t length = sizeof(kThreadsLeftWords) - 1;
    return warning.size() >= length &&
           warning.compare(warning.size() - length, length, kThreadsLeftWords) == 0;
}

const char* FormatName(PluginFormat format) {
    return format == PluginFormat::kVst3 ? "vst3" : format == PluginFormat::kClap ? "clap" : "vst2";
}

Json NewRecord(const std::wstring& path, const char* arch, const FileStamp& stamp,
               PluginFormat format) {
    Json r;
    r["path"] = WideToUtf8(path);
    r["format"] = FormatName(format);
    r["architecture"] = arch;
    r["status"] = "";
    r["error"] = "";
    if (stamp.exists) {
        r["fileSize"] = stamp.size;
        r["modified"] = IsoTime(stamp.modified);
    }
    return r;
}

void FillFromResult(Json* record, const RequestResult& result, const ScanLimits& limits,
                    Json* listed) {
    Json& r = *record;
    r["warnings"] = WarningsInWords(result.output.warnings);
    std::string reportError;
    ServerReport report;
    bool haveReport = !result.output.report.empty() &&
                      ParseServerReport(result.output.report, &report, &reportError);
    if (listed) {
        *listed = haveReport && result.kind == RequestResult::Kind::kCompleted
                      ? ListedMembers(report)
                      : Json::array();
    }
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
        r["membersTruncated"] = true;
        r["warnings"].push_back(ShellCutWarning(answers, report.shells.size(), repeated));
    }
    switch (result.kind) {
        case RequestResult::Kind::kCompleted:
            if (!result.output.errors.empty()) {
                r["status"] = "error";
                r["error"] = result.output.errors.front();
                ExplainLoadFailure(record, result.output);
            } else if (!haveReport) {
                r["status"] = "error";
                r["error"] = "Unreadable report from the server: " + reportError;
            } else {
                r["status"] = "ok";
            }
            break;
        case RequestResult::Kind::kCrashed:
            r["status"] = "crashed";
            r["error"] = ExplainServerEnd(result.crash);
            r["exitCode"] = result.crash.exitCode;
            r["dumpPath"] = WideToUtf8(result.crash.dumpPath);
            r["lastStage"] = CrashStage(result.crash, result.output);
            AddCrashSite(record, result.crash.report, CrashStage(result.crash, result.output));
            break;
        case RequestResult::Kind::kTimedOut: {
            std::string error = result.limit == RequestResult::Limit::kMaxTime
                                    ? "Not finished after the --max-time of " +
                                          std::to_string(limits.maxTimeSeconds) + " seconds, at: "
                                    : "No progress for " + std::to_string(limits.silenceSeconds) +
                                          " seconds after: ";
            error += result.output.LastStage();
            if (!result.windowTitles.empty()) {
                error +=
                    "; the plug-in was showing a window: \"" + result.windowTitles.front() + "\"";
            }
            r["status"] = "timeout";
            r["error"] = error;
            r["limit"] = result.limit == RequestResult::Limit::kMaxTime ? "maxTime" : "silence";
            r["lastStage"] = result.output.LastStage();
            r["windows"] = result.windowTitles;
            break;
        }
        case RequestResult::Kind::kBlocked: {
            const BlockingDialog& dialog = result.dialog;
            // "Title" — text (the dash in UTF-8): what the dialog said to a person.
            r["status"] = "blocked";
            r["error"] =
                (dialog.title.empty() ? "An untitled dialog" : "\"" + dialog.title + "\"") +
                (dialog.text.empty() ? "" : " \xE2\x80\x94 " + dialog.text);
            r["lastStage"] = result.output.LastStage();
            r["dialog"] = {{"title", dialog.title},
                           {"text", dialog.text},
                           {"windowShot", WideToUtf8(dialog.shotPath)}};
            if (dialog.shotPath.empty()) {
                r["warnings"].push_back("No picture of the dialog: " + dialog.shotError);
            }
            break;
        }
        case RequestResult::Kind::kServerUnavailable:
            r["status"] = "error";
            r["error"] = result.error;
            break;
    }
}

void AmendWithLaterCrash(Json* record, const ServerCrash& crash) {
    Json& r = *record;
    r["status"] = "crashed";
    r["error"] = "Crashed after its scan had finished: " + ExplainServerEnd(crash);
    r["exitCode"] = crash.exitCode;
    r["dumpPath"] = WideToUtf8(crash.dumpPath);
    if (!r.contains("warnings") || !r["warnings"].is_array()) {
        r["warnings"] = Json::array();
    }
    r["warnings"].push_back("crashed after its scan had finished (a thread it left running)");
    AddCrashSite(record, crash.report, crash.step);
}

void AmendWithWarnings(Json* record, const std::vector<std::string>& warnings) {
    Json& r = *record;
    if (!r.contains("warnings") || !r["warnings"].is_array()) {
        r["warnings"] = Json::array();
    }
    for (const std::string& warning : warnings) {
        r["warnings"].push_back(WarningInWords(warning));
    }
}
