#include "splash/splash_window.h"

#include "foundation/unique_resource.h"
#include "protocol/wire.h"
#include "splash/splash_image.h"
#include "splash/splash_pixels.h"

namespace {

const wchar_t* const kClassName = wire::kSplashClassW;
const wchar_t kTitle[] = L"Vessimar Scan Server";

HWND g_splashWindow = nullptr;
// Lives as long as the window shows it.
CUniqueGdiObject g_splashBitmap;

LRESULT CALLBACK SplashWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The whole picture acts as a title bar, so the user can drag it away.
    if (message == WM_NCHITTEST) {
        return HTCAPTION;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Bottom-right corner of the work area of the monitor nearest the window,
// or of the primary screen when there is no monitor.
void PlacementCorner(HWND reference, LONG* right, LONG* bottom) {
    HMONITOR monitor = MonitorFromWindow(reference, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (monitor && GetMonitorInfoW(monitor, &info)) {
        *right = info.rcWork.right;
        *bottom = info.rcWork.bottom;
        return;
    }
    *right = GetSystemMetrics(SM_CXSCREEN);
    *bottom = GetSystemMetrics(SM_CYSCREEN);
}

void SetLayeredContent(HWND window, HGDIOBJ bitmap, SIZE size) {
    // Released in reverse order: the memory context, then the screen's.
    CUniqueDeviceContext screen(CreateDCW(L"display", nullptr, nullptr, nullptr));
    CUniqueDeviceContext memory(CreateCompatibleDC(screen.Get()));
    HGDIOBJ previous = SelectObject(memory.Get(), bitmap);
    POINT origin = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(window, nullptr, nullptr, &size, memory.Get(), &origin, 0, &blend,
                        ULW_ALPHA);
    SelectObject(memory.Get(), previous);
}

}  // namespace

void CreateSplashWindow(HINSTANCE instance, HWND hostWindow) {
    HWND reference = hostWindow ? hostWindow : GetForegroundWindow();
    g_splashBitmap.Reset(LoadSplashBitmap(instance));
    BITMAP bitmap = {};
    // Without a picture there is nothing to show: no window at all.
    if (!g_splashBitmap || !GetObjectW(g_splashBitmap.Get(), sizeof(bitmap), &bitmap)) {
        g_splashBitmap.Reset();
        return;
    }
    LONG right = 0;
    LONG bottom = 0;
    PlacementCorner(reference, &right, &bottom);
    SplashPosition position = PlaceSplash(right, bottom, bitmap.bmWidth, bitmap.bmHeight);

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = SplashWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);

    g_splashWindow =
        CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, kTitle,
                        WS_POPUP | WS_VISIBLE, position.x, position.y, bitmap.bmWidth,
                        bitmap.bmHeight, GetDesktopWindow(), nullptr, nullptr, nullptr);
    if (!g_splashWindow) {
        g_splashBitmap.Reset();
        return;
    }
    SetLayeredContent(g_splashWindow, g_splashBitmap.Get(), SIZE{bitmap.bmWidth, bitmap.bmHeight});
    SetActiveWindow(g_splashWindow);
}

void DestroySplashWindow() {
    if (g_splashWindow) {
        DestroyWindow(g_splashWindow);
        g_splashWindow = nullptr;
        g_splashBitmap.Reset();
    }
}

HWND SplashWindowHandle() {
    return g_splashWindow;
}
