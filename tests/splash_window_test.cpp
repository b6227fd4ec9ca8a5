// The running program's splash window, as another process sees it under Wine
// and Xvfb. The server runs in message-loop mode (argument 1 is 0), so it
// answers messages sent to its window at any time.
#include <windows.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// The process to look for, and the window found, left null when none matches.
struct Found {
    DWORD processId;
    HWND window;
};

// Returning FALSE stops EnumWindows at the first match; class names longer than the 64-character
// buffer are truncated and so never match.
BOOL CALLBACK MatchProcess(HWND window, LPARAM param) {
    Found* found = reinterpret_cast<Found*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (pid == found->processId && wcscmp(className, L"VessimarScanServer") == 0) {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

// Returns null if the process has no top-level window of that class when enumeration runs.
HWND SplashOf(const CServerProcess& server) {
    Found found = {server.ProcessId(), nullptr};
    EnumWindows(MatchProcess, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

// Lower-case hex without a prefix; a null handle becomes "0".
std::wstring HexText(uintptr_t value) {
    wchar_t text[32];
    swprintf(text, 32, L"%llx", static_cast<unsigned long long>(value));
    return text;
}

// The work area excludes the taskbar; MONITOR_DEFAULTTONEAREST still yields a monitor for a window
// off every screen.
RECT WorkAreaNear(HWND window) {
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
}

// TearDown posts WM_QUIT to every started program and requires a clean exit code of 0, so each
// test must call Start.
class SplashWindow : public testing::Test {
  protected:
    // Starts the program in message-loop mode with the given host window
    // (none when null) and returns its splash window.
    HWND Start(HWND host) {
        ServerLaunch launch;
        launch.program = ServerProgram();
        launch.passInput = false;
        // The third argument passes the host window handle as hex text.
        launch.rawArguments = {L"0", L"0", HexText(reinterpret_cast<uintptr_t>(host))};
        std::string error;
        EXPECT_TRUE(server_.Start(launch, &error));
        std::string banner;
        EXPECT_EQ(server_.ReadLine(kDeadlineMs, &banner), CServerProcess::Read::kOk);
        return SplashOf(server_);
    }

    void TearDown() override {
        ASSERT_TRUE(PostThreadMessageW(server_.ThreadId(), WM_QUIT, 0, 0));
        DWORD code = 0xDEAD;
        ASSERT_TRUE(server_.WaitForExit(kDeadlineMs, &code));
        EXPECT_EQ(code, 0u);
    }

    CServerProcess server_;
};

TEST_F(SplashWindow, LayeredToolWindowTenPixelsFromTheWorkAreaCorner) {
    HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                                300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    HWND splash = Start(host);
    ASSERT_NE(splash, nullptr);

    wchar_t title[64] = {};
    GetWindowTextW(splash, title, 64);
    EXPECT_STREQ(title, L"Vessimar Scan Server");
    EXPECT_EQ(GetWindowLongW(splash, GWL_EXSTYLE), 0x80088);  // layered, tool window, topmost
    LONG style = GetWindowLongW(splash, GWL_STYLE);
    // Popup and visible are set, while no caption bit is.
    EXPECT_EQ(style & (WS_POPUP | WS_VISIBLE | WS_CAPTION), WS_POPUP | WS_VISIBLE);
    EXPECT_EQ(GetWindow(splash, GW_OWNER), nullptr);  // with the tool style: no taskbar button

    RECT work = WorkAreaNear(host);
    RECT rect;
    ASSERT_TRUE(GetWindowRect(splash, &rect));
    // 130 is the 120-pixel picture plus the 10-pixel gap, measured on the host's monitor.
    EXPECT_EQ(rect.left, work.right - 130);
    EXPECT_EQ(rect.top, work.bottom - 130);
    EXPECT_EQ(rect.right - rect.left, 120);
    EXPECT_EQ(rect.bottom - rect.top, 120);

    DWORD_PTR hit = 0;
    // SMTO_ABORTIFHUNG with a deadline makes a hung server fail the test instead of blocking it.
    ASSERT_TRUE(SendMessageTimeoutW(splash, WM_NCHITTEST, 0,
                                    MAKELPARAM(rect.left + 60, rect.top + 60), SMTO_ABORTIFHUNG,
                                    kDeadlineMs, &hit));
    // HTCAPTION at the centre lets the whole picture act as a title bar, so the window can be
    // dragged.
    EXPECT_EQ(hit, static_cast<DWORD_PTR>(HTCAPTION));
    DestroyWindow(host);
}

TEST_F(SplashWindow, WithoutHostWindowTheForegroundWindowDecides) {
    HWND splash = Start(nullptr);
    ASSERT_NE(splash, nullptr);
    // With a null host the handle argument is "0", and placement follows the monitor of the
    // foreground window.
    RECT work = WorkAreaNear(GetForegroundWindow());
    RECT rect;
    ASSERT_TRUE(GetWindowRect(splash, &rect));
    EXPECT_EQ(rect.left, work.right - 130);
    EXPECT_EQ(rect.top, work.bottom - 130);
}

}  // namespace
