// VST 2 plug-ins: DLLs, where hosts have looked for them since VST 2.0.
#include "scanner/plugin_formats.h"

namespace {

// The effect's calls in the first-use check, and the check's steps.
const CheckCallWords kCheckWords[] = {
    {"create", "when it was created"},
    {"VSTPluginMain", "when it was created"},
    {"main", "when it was created"},
    {"effOpen (for the state)", "when a new instance was opened to restore its state"},
    {"effOpen", "when it was opened"},
    {"setup", "while it was set up for 48 kHz"},
    {"effSetSampleRate", "while it was set up for 48 kHz"},
    {"effSetBlockSize", "while it was set up for blocks of 512 samples"},
    {"effMainsChanged (on)", "when it was switched on"},
    {"effMainsChanged (off)", "when it was switched off"},
    {"effStartProcess", "when processing started"},
    {"effStopProcess", "when processing stopped"},
    {"processDoubleReplacing", "while processing audio in 64 bits"},
    {"processReplacing", "while processing audio"},
    {"process", "while processing audio"},
    {"effProcessEvents", "while playing a note"},
    {"effGetChunk", "while its state was saved"},
    {"getParameter", "while its state was saved"},
    {"effSetChunk", "while its state was restored"},
    {"setParameter", "while its state was restored"},
    {"state", "while its state was saved or restored"},
    {"effEditGetRect", "when its editor's size was asked"},
    {"effEditOpen", "when its editor opened"},
    {"effEditClose", "when its editor closed"},
    {"effEditIdle", "while its editor was open"},
    {"the editor's", "while its editor was open"},
    {"editor", "while its editor was open"},
    {"effClose", "when it was closed"},
    {nullptr, nullptr},
};

}  // namespace

// Every call returns the same descriptor, so callers may keep the reference for the whole run.
const FormatDescriptor& EffectFormat() {
    // A function-local static is built on the first call, and C++ runs that construction once even
    // when threads call at the same moment. The initializer is positional, so its order must
    // follow FormatDescriptor's members. Adding or moving a member there means revisiting every
    // value here, above all the unnamed bools and nullptrs. kCheckWords is passed as the table
    // above, which ends in a pair of nulls.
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
        kCheckWords,
    };
    return descriptor;
}
