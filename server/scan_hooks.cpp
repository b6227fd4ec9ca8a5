#include "server/scan_hooks.h"

#include "probe/scan_request.h"
#include "report/scan_result.h"
#include "channel/message_channel.h"
#include "splash/splash_window.h"

namespace {

// The plug-in is done with by now: the error and the report go out in one write.
template <typename Result>
void Answer(bool probed, const Result& result, void (*writeReport)(const Result&)) {
    HoldLinesUntilPrompt();
    if (!probed) {
        LogError(L"%s\n", result.error.Get() ? result.error.Get() : L"");
    }
    writeReport(result);
}

void HandleRequest(const wchar_t* request) {
    if (IsClapRequest(request)) {
        ClapFileResult result;
        bool probed = ScanClapFile(request, result);
        Answer(probed, result, WriteClapReport);
        return;
    }
    if (IsModuleRequest(request)) {
        ModuleResult result;
        bool probed = ScanModule(request, result);
        Answer(probed, result, WriteModuleReport);
        return;
    }
    ScanResult result;
    bool probed = ScanPlugin(request, result);
    Answer(probed, result, WriteReport);
}

// The splash is the window each probe makes active.
void CreateSplashForProbes(HINSTANCE instance, HWND hostWindow) {
    CreateSplashWindow(instance, hostWindow);
    SetProbeWindow(SplashWindowHandle());
}

}  // namespace

ServerHooks ScanServerHooks() {
    ServerHooks hooks = {};
    hooks.handleRequest = HandleRequest;
    hooks.beforeShutdown = FreeCachedLibrary;
    hooks.createSplash = CreateSplashForProbes;
    hooks.destroySplash = DestroySplashWindow;
    return hooks;
}
