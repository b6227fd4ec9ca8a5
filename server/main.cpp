// The scan server program: the frame, the real scan and the splash.
#include <windows.h>

#include "server/scan_hooks.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    return RunServer(instance, ScanServerHooks());
}
