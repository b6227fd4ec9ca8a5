/*
 * Turns a CLAP scan server's report into a PluginRecord. IsClapReport picks out CLAP reports by
 * their format text, and FillClapReport then fills the shared fields and the CLAP-only facts. A
 * report with no plug-in id is the file's own: only its format, platform and entry version are
 * filled, and the name is the file's stem. A report with an id also fills the descriptor texts,
 * kind, channel counts and ports, and derives the MIDI flags from the note port counts and dialect
 * bits.
 */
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
    // "note-detector" maps to the same kind as "analyzer"; a features list holding none of these
    // keys gets whatever FirstKindAmong gives for no match.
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

void FillClapReport(PluginRecord* record, const ServerReport& report) {
    PluginRecord& r = *record;
    r.format = wire::kFormatClap;
    r.platform = ReportText(report, key::kPlatform);
    r.clap.entryVersion = ReportText(report, key::kEntryVersion);
    // The test is whether the key is present, not whether its text is empty, so a report that has
    // an empty id is still filled as a plug-in's.
    if (!report.values.count(key::kId)) {
        r.name = FileStem(r.path.value_or(""));
        return;
    }
    r.clap.pluginId = ReportText(report, key::kId);
    r.name = ReportText(report, key::kName);
    r.vendor = ReportText(report, key::kVendor);
    r.version = ReportText(report, key::kVersion);
    r.clap.description = ReportText(report, key::kDescription);
    r.url = ReportText(report, key::kUrl);
    r.clap.manualUrl = ReportText(report, key::kManualUrl);
    r.clap.supportUrl = ReportText(report, key::kSupportUrl);
    // The features are kept twice: split at the bars into a list, and as the raw joined text in
    // categoryName, which the table shows when the kind has no label.
    r.clap.features = SplitAtBars(ReportText(report, key::kFeatures));
    r.categoryName = ReportText(report, key::kFeatures);
    // The dereference cannot fail, because features was assigned just above.
    r.kind = KindOf(*r.clap.features);
    r.numInputs = ReportNumber(report, key::kNumInputs);
    r.numOutputs = ReportNumber(report, key::kNumOutputs);
    // Any note input takes what a host plays; a MIDI dialect is what a MIDI
    // host can send it, CLAP's own notes are what CLAP hosts send.
    const long long inputs = ReportNumber(report, key::kNoteInputPorts);
    const long long outputs = ReportNumber(report, key::kNoteOutputPorts);
    const long long inputDialects = ReportNumber(report, key::kNoteInputDialects);
    // wantsMidi is set for any note input, whatever its dialects. For example, 1 input port with
    // dialects 1 gives wantsMidi true but noteInputTakesMidi false, because 1 & 14 is 0.
    r.wantsMidi = inputs > 0;
    r.sendsMidi = outputs > 0;
    // The values follow PortCounts' field order. With input dialects 5, the last value is true,
    // because 5 & 14 is 4.
    r.clap.ports = PortCounts{ReportNumber(report, key::kAudioInputPorts),
                              ReportNumber(report, key::kAudioOutputPorts),
                              inputs,
                              outputs,
                              inputDialects,
                              ReportNumber(report, key::kNoteOutputDialects),
                              (inputDialects & kMidiDialects) != 0};
}
