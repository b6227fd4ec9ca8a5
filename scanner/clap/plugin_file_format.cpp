// CLAP files: DLLs named .clap, each holding one plug-in or more.
#include "protocol/wire.h"
#include "scanner/plugin_formats.h"

const FormatDescriptor& PluginFileFormat() {
    static const FormatDescriptor descriptor = {
        PluginFormat::kClap,
        "clap",
        "CLAP",
        L".clap",
        false,
        false,
        {"clap_entry"},
        {{L"CommonProgramFiles", L"\\CLAP"}, {L"LOCALAPPDATA", L"\\Programs\\Common\\CLAP"}},
        L"CLAP_PATH",
        nullptr,
        nullptr,
        "CLAP file",
        "CLAP files",
        "CLAP files",
        "clapFiles",
        false,
        "plug-in",
        false,
        wire::clapkey::kId,
        wire::clapkey::kError,
        nullptr,
    };
    return descriptor;
}
