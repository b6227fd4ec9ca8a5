/*
 * Makes the shown popup frame that an editor is opened in, and resizes it. The frame's window
 * procedure hands every message to the default one, so the frame only holds the editor's window.
 */
#include "probe/check/editor_frame.h"

namespace {

LRESULT CALLBACK EditorFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND CreateEditorFrame() {
    static const wchar_t kClass[] = L"VessimarCheckEditor";
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = EditorFrameProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClass;
    RegisterClassW(&windowClass);  // a second time fails harmlessly
    return CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"Editor", WS_POPUP | WS_VISIBLE, 0, 0, 400,
                           300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Keeps the frame's position and stacking order, and does not activate it.
void SizeEditorFrame(HWND frame, int width, int height) {
    SetWindowPos(frame, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
