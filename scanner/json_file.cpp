/*
 * Builds the --json document from the run's records and summary and writes it to disk in one
 * atomic step. The document holds the scanner title, format version 1, the dump folder, the
 * optional protections, a "summary" object of counts, and one "plugins" entry per record from
 * ToJson. Counts by format and by status share that one summary object, and member failure counts
 * go in a nested "members" object.
 */
#include "scanner/json_file.h"

#include "foundation/path_text.h"
#include "scanner/file_io.h"
#include "scanner/plugin_formats.h"
#include "scanner/program_version.h"
#include "scanner/record_json.h"
#include "scanner/record_status.h"

bool WriteJson(const std::wstring& path, const std::vector<PluginRecord>& records,
               const Summary& summary, const std::wstring& dumpFolder,
               const std::vector<ProtectionOutcome>* protections) {
    Json document;
    document["scanner"] = ScannerTitle();
    document["formatVersion"] = 1;
    document["dumpFolder"] = WideToUtf8(dumpFolder);
    // A null pointer leaves "protections" out of the document entirely. An empty vector still
    // writes an empty array.
    if (protections) {
        document["protections"] = Json::array();
        for (const ProtectionOutcome& p : *protections) {
            document["protections"].push_back(
                {{"protection", p.name}, {"applied", p.applied}, {"why", p.why}});
        }
    }
    Json counts = Json::object();
    for (const FormatDescriptor* format : AllFormats()) {
        counts[format->summaryKey] = summary.filesOfFormat[FormatPosition(*format)];
    }
    Json members = Json::object();
    for (int i : SummaryOrder()) {
        const StatusInfo& status = kRecordStatuses[i];
        counts[status.word] = summary.files[i];
        // Only statuses that are failures and that apply to members get an entry in the nested
        // "members" object.
        if (status.failure && status.ofMembers) {
            members[status.word] = summary.membersEnded[i];
        }
    }
    counts["cached"] = summary.cached;
    counts["membersScanned"] = summary.members;
    counts["members"] = members;
    document["summary"] = counts;
    document["plugins"] = Json::array();
    for (const PluginRecord& record : records) {
        document["plugins"].push_back(ToJson(record));
    }
    std::string error;
    // Indent 2 with ensure_ascii off keeps non-ASCII text as UTF-8. The replace handler turns
    // invalid UTF-8 in any string into U+FFFD instead of throwing.
    if (!WriteFileAtomically(
            path, document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", &error)) {
        WriteErr("vessimar-scan: the results were not written to " + WideToUtf8(path) + ": " +
                 error + "\n");
        // The reason has already gone to standard error, so the caller only needs the false
        // result.
        return false;
    }
    return true;
}
