// The scan server program: the frame, the real scan and the splash.
#include <windows.h>

#include "probe/scan_request.h"
#include "report/scan_result.h"
#include "channel/message_channel.h"
#include "server/server.h"
#include "splash/splash_window.h"

namespace {

void HandleRequest(const wchar_t* request) {
    ScanResult result;
    bool probed = ScanPlugin(request, result);
    // The plug-in is done with by now: the rest goes out in one write.
    HoldLinesUntilPrompt();
    if (!probed) {
        LogError(L"%s\n", result.error.Get() ? result.error.Get() : L"");
    }
    WriteReport(result);
}

// The splash is the window each probe makes active.
void CreateSplashForProbes(HINSTANCE instance, HWND hostWindow) {
    CreateSplashWindow(instance, hostWindow);
    SetProbeWindow(SplashWindowHandle());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    ServerHooks hooks = {};
    hooks.handleRequest = HandleRequest;
    hooks.beforeShutdown = FreeCachedLibrary;
    hooks.createSplash = CreateSplashForProbes;
    hooks.destroySplash = DestroySplashWindow;
    return RunServer(instance, hooks);
}
