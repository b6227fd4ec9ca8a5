/*
 * Writes one ClapFileResult as report lines on the message channel. If the result holds described
 * sub-results, each one is written as its own full report, in order, and the outer result writes
 * nothing of its own. Otherwise a single report opens, gives the format word, entry version, error
 * and platform members, then either one plug-in's descriptor and port facts or the file's plug-in
 * list, and closes.
 */
#include "channel/message_channel.h"
#include "foundation/platform.h"
#include "protocol/wire.h"
#include "report/clap/plugin_file_result.h"
#include "report/report_lines.h"

namespace {

namespace key = wire::clapkey;

// Text members come first and numbers after. The dialect fields are unsigned bit sets, and
// widening them to long long keeps them non-negative.
void WritePlugin(const ClapFileResult& r) {
    WriteReportText(key::kId, r.id);
    WriteReportText(key::kName, r.name);
    WriteReportText(key::kVendor, r.vendor);
    WriteReportText(key::kVersion, r.version);
    WriteReportText(key::kDescription, r.description);
    WriteReportText(key::kUrl, r.url);
    WriteReportText(key::kManualUrl, r.manualUrl);
    WriteReportText(key::kSupportUrl, r.supportUrl);
    WriteReportText(key::kFeatures, r.features);
    WriteReportNumber(key::kNumInputs, r.numInputs);
    WriteReportNumber(key::kNumOutputs, r.numOutputs);
    WriteReportNumber(key::kAudioInputPorts, r.audioInputPorts);
    WriteReportNumber(key::kAudioOutputPorts, r.audioOutputPorts);
    WriteReportNumber(key::kNoteInputPorts, r.noteInputPorts);
    WriteReportNumber(key::kNoteOutputPorts, r.noteOutputPorts);
    WriteReportNumber(key::kNoteInputDialects, r.noteInputDialects);
    WriteReportNumber(key::kNoteOutputDialects, r.noteOutputDialects);
}

}  // namespace

void WriteClapReport(const ClapFileResult& r) {
    // Recursion stops at results whose described list is empty. A path>* request therefore yields
    // one open and close pair per plug-in.
    if (!r.described.empty()) {
        for (const auto& one : r.described) {
            WriteClapReport(*one);
        }
        return;
    }
    LogResult(L"%S\n", wire::kReportOpen);
    WriteReportMember(key::kFormat, L"\"" VSM_WIRE_WIDEN("clap") L"\"");
    WriteReportText(key::kEntryVersion, r.entryVersion);
    WriteReportText(key::kError, r.error);
    WriteReportMember(key::kPlatform, L"\"" VSM_PLATFORM_WORD L"\"");
    // isPlugin picks the report's shape: a one-plug-in report has no list, and a file report has
    // no descriptor.
    if (r.isPlugin) {
        WritePlugin(r);
    } else {
        WriteReportList(wire::kPluginsOpen, r.plugins);
    }
    LogResult(L"%S\n", wire::kReportClose);
}
