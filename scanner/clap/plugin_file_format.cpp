// CLAP files: DLLs named .clap, each holding one plug-in or more.
#include "protocol/wire.h"
#include "scanner/plugin_formats.h"

namespace {

// The plug-in's calls in the first-use check.
const CheckCallWords kCheckWords[] = {
    {"create_plugin (for the state)", "when a new instance was made to restore its state"},
    {"init (for the state)", "when a new instance was made to restore its state"},
    {"destroy (for the state)", "when the instance its state was restored into was destroyed"},
    {"create", "when it was created"},
    {"clap_plugin_factory", "when it was created"},
    {"clap_plugin.init", "when it was created"},
    {"init", "when it was created"},
    {"audio_ports", "when its audio ports were read"},
    {"note_ports", "when its note ports were read"},
    {"activate", "when it was activated"},
    {"start_processing", "when processing started"},
    {"process", "while processing audio"},
    {"stop_processing", "when processing stopped"},
    {"deactivate", "when it was deactivated"},
    {"params", "while its parameters were read"},
    {"state.save (restored)", "while its restored state was saved"},
    {"state.save", "while its state was saved"},
    {"state.load", "while its state was restored"},
    {"state", "while its state was saved or restored"},
    {"on_main_thread", "while it ran its main-thread work"},
    {"gui.is_api_supported", "when its editor was asked for"},
    {"gui.create", "when its editor was created"},
    {"gui.set_parent", "when its editor opened"},
    {"gui.destroy", "when its editor closed"},
    {"gui", "while its editor was open"},
    {"editor", "while its editor was open"},
    {"the editor's", "while its editor was open"},
    {"clap_plugin.destroy", "when it was destroyed"},
    {"destroy", "when it was destroyed"},
    {nullptr, nullptr},
};

}  // namespace

// The descriptor is a function-local static, built once on the first call (thread-safely, by the
// language's rule) and shared by every caller after that.
const FormatDescriptor& PluginFileFormat() {
    // The initializer is positional, so its values must stay in the order of FormatDescriptor's
    // members. The call table passed last ends with a null pair, and it lists the longer call
    // names ahead of the shorter ones they contain: "state.save (restored)" before "state.save"
    // before "state", and "clap_plugin.destroy" before "destroy".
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
        kCheckWords,
    };
    // A reference to the static, valid for the rest of the program.
    return descriptor;
}
