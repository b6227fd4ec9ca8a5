// VST 3 modules: single .vst3 files or bundles of them, one binary for each
// architecture.
#include "protocol/wire.h"
#include "scanner/plugin_formats.h"
#include "scanner/vst3/module_info.h"

namespace {
const CheckCallWords kNoCheckWords[] = {{nullptr, nullptr}};
}  // namespace

const FormatDescriptor& ModuleFormat() {
    static const FormatDescriptor descriptor = {
        PluginFormat::kVst3,
        "vst3",
        "VST 3",
        L".vst3",
        true,
        false,
        {"GetPluginFactory"},
        {{L"CommonProgramFiles", L"\\VST3"},
         {L"CommonProgramFiles(x86)", L"\\VST3"},
         {L"LOCALAPPDATA", L"\\Programs\\Common\\VST3"}},
        L"VST3_PATH",
        nullptr,
        nullptr,
        "VST 3 module",
        "VST 3 modules",
        "modules",
        "modules",
        false,
        "class",
        false,
        wire::vst3key::kCid,
        wire::vst3key::kError,
        CompareWithModuleInfo,
        kNoCheckWords,
    };
    return descriptor;
}
