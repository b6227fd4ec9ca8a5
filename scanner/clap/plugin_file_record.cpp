#include "scanner/clap/plugin_file_record.h"

#include <cstdlib>

#include "protocol/wire.h"
#include "scanner/plugin_kind.h"
#include "scanner/report_values.h"

namespace {

namespace key = wire::clapkey;

// Dialect bits of CLAP note ports that carry MIDI as a host sends it.
constexpr long long kMidiDialects = 2 | 4 | 8;

// A plug-in's kind from its features ("instrument", "audio-effect", ...).
std::string KindOf(const std::vector<std::string>& features) {
    return FirstKindAmong(features, {{"instrument", kind::kInstrument},
                                     {"analyzer", kind::kAnalyzer},
                                     {"note-detector", kind::kAnalyzer},
                                     {"audio-effect", kind::kEffect},
                                     {"note-effect", kind::kNoteEffect}});
}

}  // namespace

bool IsClapReport(const ServerReport& report) {
    return ReportText(report, key::kFormat) == wire::kFormatClap;
}

void FillClapReport(Json* record, const ServerReport& report) {
    Json& r = *record;
    r["format"] = wire::kFormatClap;
    r["platform"] = ReportText(report, key::kPlatform);
    r["entryVersion"] = ReportText(report, key::kEntryVersion);
    if (!report.values.count(key::kId)) {
        r["name"] = FileStem(r.value("path", ""));
        return;
    }
    r["pluginId"] = ReportText(report, key::kId);
    r["name"] = ReportText(report, key::kName);
    r["vendor"] = ReportText(report, key::kVendor);
    r["version"] = ReportText(report, key::kVersion);
    r["description"] = ReportText(report, key::kDescription);
    r["url"] = ReportText(report, key::kUrl);
    r["manualUrl"] = ReportText(report, key::kManualUrl);
    r["supportUrl"] = ReportText(report, key::kSupportUrl);
    r["features"] = SplitAtBars(ReportText(report, key::kFeatures));
    r["categoryName"] = ReportText(report, key::kFeatures);
    r["kind"] = KindOf(r["features"].get<std::vector<std::string>>());
    r["numInputs"] = ReportNumber(report, key::kNumInputs);
    r["numOutputs"] = ReportNumber(report, key::kNumOutputs);
    // Any note input takes what a host plays; a MIDI dialect is what a MIDI
    // host can send it, CLAP's own notes are what CLAP hosts send.
    long long inputs = ReportNumber(report, key::kNoteInputPorts);
    long long outputs = ReportNumber(report, key::kNoteOutputPorts);
    r["wantsMidi"] = inputs > 0;
    r["sendsMidi"] = outputs > 0;
    r["ports"] = {{"audioInputs", ReportNumber(report, key::kAudioInputPorts)},
                  {"audioOutputs", ReportNumber(report, key::kAudioOutputPorts)},
                  {"noteInputs", inputs},
                  {"noteOutputs", outputs},
                  {"noteInputDialects", ReportNumber(report, key::kNoteInputDialects)},
                  {"noteOutputDialects", ReportNumber(report, key::kNoteOutputDialects)},
                  {"noteInputTakesMidi",
                   (ReportNumber(report, key::kNoteInputDialects) & kMidiDialects) != 0}};
}
