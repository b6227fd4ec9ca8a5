// VST 2 plug-ins: DLLs, where hosts have looked for them since VST 2.0.
#include "scanner/plugin_formats.h"

const FormatDescriptor& EffectFormat() {
    static const FormatDescriptor descriptor = {
        PluginFormat::kVst2,
        "vst2",
        "VST 2",
        L".dll",
        false,
        true,
        {"VSTPluginMain", "main"},
        {{L"ProgramFiles", L"\\VSTPlugins"},
         {L"ProgramFiles", L"\\Steinberg\\VSTPlugins"},
         {L"CommonProgramFiles", L"\\VST2"},
         {L"CommonProgramFiles", L"\\Steinberg\\VST2"},
         {L"ProgramFiles(x86)", L"\\VSTPlugins"},
         {L"ProgramFiles(x86)", L"\\Steinberg\\VSTPlugins"},
         {L"CommonProgramFiles(x86)", L"\\VST2"},
         {L"CommonProgramFiles(x86)", L"\\Steinberg\\VST2"}},
        L"VST_PATH",
        L"SOFTWARE\\VST",
        L"VSTPluginsPath",
        "DLL",
        "DLLs",
        "DLLs",
        "dlls",
        true,
        "member",
        true,
        nullptr,
        nullptr,
        nullptr,
    };
    return descriptor;
}
