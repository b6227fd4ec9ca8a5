#include "channel/message_channel.h"
#include "foundation/platform.h"
#include "foundation/text.h"
#include "protocol/wire.h"
#include "report/json_escape.h"
#include "report/vst3/module_result.h"

namespace {

namespace key = wire::vst3key;

// One `  "key": value,` line; value is already in its JSON form.
void WriteMember(const char* name, const wchar_t* value) {
    LogResult(L"%*S\"%S\": %s,\n", static_cast<int>(wire::kMemberIndent), "", name, value);
}

void WriteText(const char* name, const CCountedStringW& text) {
    WriteMember(name, Format(L"\"%s\"", JsonEscape(text.Get()).Get()).Get());
}

void WriteNumber(const char* name, long long value) {
    WriteMember(name, Format(L"%I64d", value).Get());
}

void WriteClass(const ModuleResult& r) {
    WriteText(key::kCid, r.cid);
    WriteText(key::kName, r.name);
    WriteText(key::kClassVendor, r.classVendor);
    WriteText(key::kVersion, r.version);
    WriteText(key::kClassCategory, r.category);
    WriteText(key::kSubCategories, r.subCategories);
    WriteText(key::kSdkVersion, r.sdkVersion);
    WriteNumber(key::kClassFlags, r.classFlags);
    WriteNumber(key::kCardinality, r.cardinality);
    WriteNumber(key::kNumInputs, r.numInputs);
    WriteNumber(key::kNumOutputs, r.numOutputs);
    WriteNumber(key::kAudioInputBuses, r.audioInputBuses);
    WriteNumber(key::kAudioOutputBuses, r.audioOutputBuses);
    WriteNumber(key::kEventInputBuses, r.eventInputBuses);
    WriteNumber(key::kEventOutputBuses, r.eventOutputBuses);
}

void WriteClassList(const CModuleClassVector& classes) {
    LogResult(L"%S\n", wire::kClassesOpen);
    for (int i = 0; i < classes.Count(); ++i) {
        CCountedStringW name = JsonEscape(classes[i]->name.Get());
        LogResult(L"%*S\"%s\": \"%s\",\n", static_cast<int>(wire::kShellIndent), "",
                  classes[i]->cid.Get(), name.Get());
    }
    LogResult(L"%S\n", wire::kShellsClose);
}

}  // namespace

void WriteModuleReport(const ModuleResult& r) {
    LogResult(L"%S\n", wire::kReportOpen);
    WriteMember(key::kFormat, L"\"" VSM_WIRE_WIDEN("vst3") L"\"");
    WriteText(key::kVendor, r.vendor);
    WriteText(key::kUrl, r.url);
    WriteText(key::kEmail, r.email);
    WriteNumber(key::kFactoryFlags, r.factoryFlags);
    WriteText(key::kError, r.error);
    WriteMember(key::kPlatform, L"\"" VSM_PLATFORM_WORD L"\"");
    if (r.isClass) {
        WriteClass(r);
    } else {
        WriteClassList(r.classes);
    }
    LogResult(L"%S\n", wire::kReportClose);
}
