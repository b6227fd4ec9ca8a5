/*
 * Turns a VST 3 server report into a record. IsModuleReport recognizes the report by its format
 * value. FillModuleReport treats a report that has a CID key as a class's: the class gets its
 * identity, version, sub-categories, kind, flags and bus counts. Otherwise the report is the
 * module's, and the record gets the file stem as its name plus the factory's vendor, URL, email
 * and flags.
 */
#include "scanner/vst3/module_record.h"

#include <cstdlib>

#include "protocol/wire.h"
#include "scanner/plugin_kind.h"
#include "scanner/report_values.h"

namespace {

namespace key = wire::vst3key;

// A class's kind from its sub-categories ("Fx|EQ", "Instrument|Synth").
std::string KindOf(const std::vector<std::string>& subCategories) {
    // Maps sub-category words to kinds; Fx and Spatial both give an effect.
    return FirstKindAmong(subCategories, {{"Instrument", kind::kInstrument},
                                          {"Analyzer", kind::kAnalyzer},
                                          {"Fx", kind::kEffect},
                                          {"Spatial", kind::kEffect},
                                          {"Generator", kind::kGenerator}});
}

}  // namespace

bool IsModuleReport(const ServerReport& report) {
    return ReportText(report, key::kFormat) == wire::kFormatVst3;
}

void FillModuleReport(PluginRecord* record, const ServerReport& report) {
    PluginRecord& r = *record;
    r.format = wire::kFormatVst3;
    r.platform = ReportText(report, key::kPlatform);
    // The key's presence decides, not its value, so a report with an empty CID value is still
    // treated as a class.
    if (!report.values.count(key::kCid)) {
        // A module has no name of its own but its file's.
        r.name = FileStem(r.path.value_or(""));
        r.vendor = ReportText(report, key::kVendor);
        r.url = ReportText(report, key::kUrl);
        r.vst3.email = ReportText(report, key::kEmail);
        r.vst3.factoryFlags = ReportNumber(report, key::kFactoryFlags);
        return;
    }
    // A class names its own vendor when it differs from the factory's.
    std::string vendor = ReportText(report, key::kClassVendor);
    r.vst3.cid = ReportText(report, key::kCid);
    r.name = ReportText(report, key::kName);
    // An empty class vendor falls back to the factory's vendor, so an empty one and a missing one
    // end the same.
    r.vendor = vendor.empty() ? ReportText(report, key::kVendor) : vendor;
    r.version = ReportText(report, key::kVersion);
    r.categoryName = ReportText(report, key::kSubCategories);
    r.vst3.subCategories = SplitAtBars(ReportText(report, key::kSubCategories));
    // The optional was set on the line before, so dereferencing it here is valid.
    r.kind = KindOf(*r.vst3.subCategories);
    r.vst3.classCategory = ReportText(report, key::kClassCategory);
    r.vst3.sdkVersion = ReportText(report, key::kSdkVersion);
    r.vst3.classFlags = ReportNumber(report, key::kClassFlags);
    r.vst3.cardinality = ReportNumber(report, key::kCardinality);
    r.numInputs = ReportNumber(report, key::kNumInputs);
    r.numOutputs = ReportNumber(report, key::kNumOutputs);
    // At least one event bus is needed: zero event input buses gives false.
    r.wantsMidi = ReportNumber(report, key::kEventInputBuses) > 0;
    r.sendsMidi = ReportNumber(report, key::kEventOutputBuses) > 0;
    // Positional, in BusCounts' order: audio inputs, audio outputs, event inputs, event outputs.
    r.vst3.buses = BusCounts{
        ReportNumber(report, key::kAudioInputBuses), ReportNumber(report, key::kAudioOutputBuses),
        ReportNumber(report, key::kEventInputBuses), ReportNumber(report, key::kEventOutputBuses)};
}
