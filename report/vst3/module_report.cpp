/*
 * Writes VST 3 module reports. A result with described sub-results becomes one full report per
 * class, in order, and none of its own. Otherwise the report gives the format word, the factory's
 * vendor, url, email, flags and error, and the platform. It then gives either one class's factory
 * and bus facts or the module's class list.
 */
#include "channel/message_channel.h"
#include "foundation/platform.h"
#include "protocol/wire.h"
#include "report/report_lines.h"
#include "report/vst3/module_result.h"

namespace {

namespace key = wire::vst3key;

void WriteClass(const ModuleResult& r) {
    WriteReportText(key::kCid, r.cid);
    WriteReportText(key::kName, r.name);
    WriteReportText(key::kClassVendor, r.classVendor);
    WriteReportText(key::kVersion, r.version);
    WriteReportText(key::kClassCategory, r.category);
    WriteReportText(key::kSubCategories, r.subCategories);
    WriteReportText(key::kSdkVersion, r.sdkVersion);
    // classFlags is unsigned 32-bit, and widening it to long long keeps high-bit values positive.
    WriteReportNumber(key::kClassFlags, r.classFlags);
    WriteReportNumber(key::kCardinality, r.cardinality);
    WriteReportNumber(key::kNumInputs, r.numInputs);
    WriteReportNumber(key::kNumOutputs, r.numOutputs);
    WriteReportNumber(key::kAudioInputBuses, r.audioInputBuses);
    WriteReportNumber(key::kAudioOutputBuses, r.audioOutputBuses);
    WriteReportNumber(key::kEventInputBuses, r.eventInputBuses);
    WriteReportNumber(key::kEventOutputBuses, r.eventOutputBuses);
}

}  // namespace

void WriteModuleReport(const ModuleResult& r) {
    // In that case only the sub-results' members are written; the outer result's factory facts and
    // error are not.
    if (!r.described.empty()) {
        for (const auto& one : r.described) {
            WriteModuleReport(*one);
        }
        return;
    }
    LogResult(L"%S\n", wire::kReportOpen);
    WriteReportMember(key::kFormat, L"\"" VSM_WIRE_WIDEN("vst3") L"\"");
    WriteReportText(key::kVendor, r.vendor);
    WriteReportText(key::kUrl, r.url);
    WriteReportText(key::kEmail, r.email);
    WriteReportNumber(key::kFactoryFlags, r.factoryFlags);
    WriteReportText(key::kError, r.error);
    WriteReportMember(key::kPlatform, L"\"" VSM_PLATFORM_WORD L"\"");
    // isClass picks between one class's details and the list of classes, never both.
    if (r.isClass) {
        WriteClass(r);
    } else {
        WriteReportList(wire::kClassesOpen, r.classes);
    }
    LogResult(L"%S\n", wire::kReportClose);
}
