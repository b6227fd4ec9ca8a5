#include "probe/check/editor_frame.h"

#include <string>

#include "channel/message_pump.h"
#include "crash/crash_filter.h"
#include "foundation/text.h"
#include "foundation/window_shot.h"
#include "probe/check/check_step.h"
#include "probe/plugin_call.h"

namespace {

constexpr int kLargestEditor = 8192;

LRESULT CALLBACK EditorFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND CreateEditorFrame() {
    static const wchar_t kClass[] = L"VessimarCheckEditor";
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = EditorFrameProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kClass;
    RegisterClassW(&windowClass);  // a second time fails harmlessly
    return CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClass, L"Editor",
                           WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

void FitEditorFrame(HWND frame, int width, int height) {
    if (width > 0 && height > 0 && width <= kLargestEditor && height <= kLargestEditor) {
        SetWindowPos(frame, nullptr, 0, 0, width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

CCountedStringW PictureEditor(HWND frame, CCheckStep* step) {
    // The editor's own windows paint in their messages: plug-in code.
    CallPlugin("the editor's painting", [&] {
        RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        PumpMessages();
    });
    const wchar_t* folder = DumpFolder();
    if (!folder) {
        return Format(L"; no picture: the server has no dump folder");
    }
    static int pictures = 0;
    CCountedStringW path =
        Format(L"%s\\editor-%lu-%i.png", folder, GetCurrentProcessId(), ++pictures);
    std::string error;
    bool saved = false;
    CallPlugin("the editor's picture", [&] {
        saved = SaveWindowShot(frame, path.Get(), &error, ShotSource::kScreenFirst);
    });
    if (!saved) {
        return Format(L"; no picture: %S", error.c_str());
    }
    step->Picture(path);
    return CCountedStringW();
}
