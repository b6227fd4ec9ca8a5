// VST 3 modules: single .vst3 files or bundles of them, one binary for each
// architecture.
#include "protocol/wire.h"
#include "scanner/plugin_formats.h"
#include "scanner/vst3/module_info.h"

namespace {

// The class's calls in the first-use check, and the check's steps. The first
// whose text begins the call's is taken, so a longer one comes before any
// that begins it.
const CheckCallWords kCheckWords[] = {
    {"IPluginFactory::createInstance (for the state)",
     "when a new instance was made to restore its state"},
    {"IComponent::initialize (for the state)", "when a new instance was made to restore its state"},
    {"IComponent::terminate (for the state)",
     "when the instance its state was restored into was ended"},
    {"IComponent::release (for the state)",
     "when the instance its state was restored into was ended"},
    {"IPluginFactory::createInstance (controller)", "when its edit controller was created"},
    {"IEditController::initialize", "when its edit controller was created"},
    {"GetPluginFactory", "when it was created"},
    {"IPluginFactory::createInstance", "when it was created"},
    {"IComponent::initialize", "when it was created"},
    {"create", "when it was created"},
    {"IComponent::queryInterface", "when its interfaces were asked for"},
    {"IComponent::getBus", "when its buses were read"},
    {"IComponent::activateBus", "when its buses were activated"},
    {"IAudioProcessor::setBusArrangements", "when its buses were arranged"},
    {"IAudioProcessor::canProcessSampleSize", "while it was set up for 48 kHz"},
    {"IAudioProcessor::setupProcessing", "while it was set up for 48 kHz"},
    {"IAudioProcessor::getLatencySamples", "while it was set up for 48 kHz"},
    {"setup", "while it was set up for 48 kHz"},
    {"IComponent::setActive (on)", "when it was activated"},
    {"IComponent::setActive (off)", "when it was deactivated"},
    {"setActive (on)", "when it was activated"},
    {"setActive (off)", "when it was deactivated"},
    {"IAudioProcessor::setProcessing (on)", "when processing started"},
    {"IAudioProcessor::setProcessing (off)", "when processing stopped"},
    {"setProcessing (on)", "when processing started"},
    {"setProcessing (off)", "when processing stopped"},
    {"IAudioProcessor::process", "while processing audio"},
    {"process", "while processing audio"},
    {"IComponent::getControllerClassId", "when its edit controller was asked for"},
    {"IEditController::queryInterface", "when its edit controller was set up"},
    {"IEditController::setComponentHandler", "when its edit controller was set up"},
    {"IConnectionPoint::connect", "when its component and edit controller were connected"},
    {"IEditController::getParam", "while its parameters were read"},
    {"controller", "when its edit controller was set up"},
    {"IComponent::getState (restored)", "while its restored state was saved"},
    {"IComponent::getState", "while its state was saved"},
    {"IEditController::setComponentState", "while its edit controller took its state"},
    {"IComponent::setState", "while its state was restored"},
    {"state", "while its state was saved or restored"},
    {"IEditController::createView", "when its editor was created"},
    {"IPlugView::isPlatformTypeSupported", "when its editor was asked for"},
    {"IPlugView::setFrame", "when its editor was given its window"},
    {"IPlugView::getSize", "when its editor's size was asked"},
    {"IPlugView::attached", "when its editor opened"},
    {"IPlugView::removed", "when its editor closed"},
    {"IPlugView::release", "when its editor closed"},
    {"IPlugView", "while its editor was open"},
    {"the editor's", "while its editor was open"},
    {"editor", "while its editor was open"},
    {"IConnectionPoint::disconnect", "when its component and edit controller were disconnected"},
    {"IEditController::terminate", "when its edit controller was ended"},
    {"IEditController::release", "when its edit controller was ended"},
    {"IComponent::terminate", "when it was ended"},
    {"IConnectionPoint::release", "when it was released"},
    {"IAudioProcessor::release", "when it was released"},
    {"IComponent::release", "when it was released"},
    {"IPluginFactory::release", "when it was released"},
    {"release", "when it was released"},
    {nullptr, nullptr},
};

}  // namespace

// Every caller shares one descriptor. The function-local static is built on the first call, which
// C++ runs once even across threads, and only a reference leaves the function. The tables it
// refers to, kCheckWords among them, live at namespace scope, so they last as long as the
// descriptor does.
const FormatDescriptor& ModuleFormat() {
    // The fields are positional, so their order follows the descriptor's declaration. The .vst3
    // extension, the GetPluginFactory export and the common and per-user VST3 folders follow the
    // VST 3 standard. wire::vst3key::kCid is the key FillModuleReport checks to tell a class's
    // report from a module's. In kCheckWords, a call text such as "IComponent::getState
    // (restored)" begins with both its own entry and "IComponent::getState". The longer entry is
    // listed first, so it wins, while short words like "setup" or "release" catch only what no
    // fuller entry matched. The table ends with a null pair.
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
        kCheckWords,
    };
    // Each call returns this same object, so a reference to it stays valid for the program's whole
    // run.
    return descriptor;
}
