#include "server/server.h"

#include <objidl.h>
// objidl.h first: GDI+ needs the COM property types that WIN32_LEAN_AND_MEAN leaves out.
#include <gdiplus.h>
#include <shellapi.h>

#include "crash/crash_filter.h"
#include "foundation/platform.h"
#include "foundation/unique_resource.h"
#include "server/command_line.h"
#include "channel/message_channel.h"
#include "foundation/timeline.h"

namespace {

constexpr UINT kFailCriticalAndNoOpenFileErrorBox = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

void RunMessageLoop() {
    MSG message;
    // A quit message posted from outside is the only way out.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void KeepFromChildren(HANDLE handle) {
    if (handle) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
}

}  // namespace

int RunServer(HINSTANCE instance, const ServerHooks& hooks) {
    MarkTimeline("server start");
    InstallCrashFilter();
    SetDumpBeginning(hooks.dumpBeginning);

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    CUniqueLocalMemory argvBlock(argv);
    ServerArguments args = DecodeArguments(argv ? argc : 0, argv);
    SetDumpFolder(args.dumpFolder);

    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);

    HANDLE output =
        args.output ? reinterpret_cast<HANDLE>(args.output) : GetStdHandle(STD_OUTPUT_HANDLE);
    // A process that a plug-in starts must not hold the host's pipes open
    // after this server has ended.
    KeepFromChildren(reinterpret_cast<HANDLE>(args.input));
    KeepFromChildren(output);
    SetChannelOutput(output);
    SetChannelGate(ParkIfCrashing);

    // Give the thread its message queue now, so a host may post to it as
    // soon as it has seen the banner.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    if (hooks.createSplash) {
        hooks.createSplash(instance, reinterpret_cast<HWND>(args.hostWindow));
    }

    LogInfo(L"Vessimar Plugin Scan Server (" VSM_PLATFORM_WORD L")\n");

    if (args.input) {
        SetErrorMode(kFailCriticalAndNoOpenFileErrorBox);
        RunRequestLoop(reinterpret_cast<HANDLE>(args.input), hooks);
    } else {
        RunMessageLoop();
    }

    if (hooks.beforeShutdown) {
        hooks.beforeShutdown();
    }
    if (hooks.destroySplash) {
        hooks.destroySplash();
    }
    Gdiplus::GdiplusShutdown(gdiplusToken);
    MarkOrderlyEnd();
    return 0;
}
