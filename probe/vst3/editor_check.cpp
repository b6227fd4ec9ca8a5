/*
 * Runs the "editor" step: the view is made, checked, attached as an HWND child of a frame of ours,
 * sized from getSize, given message rounds, pictured, then removed and released. The step's
 * outcome is chosen only after all cleanup, so a skip or failure never leaves the view attached or
 * the window alive.
 */
#include "probe/vst3/editor_check.h"

#include <cstring>

#include "channel/message_pump.h"
#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/editor_frame.h"
#include "probe/vst3/check_call.h"
#include "probe/vst3/plug_frame.h"
#include "probe/vst3/plugin_object.h"

namespace {

using namespace vst3;

// Ten rounds of 10 ms give the editor about 100 ms, plus pumping time, to draw before it is
// pictured.
constexpr int kEditorIdles = 10;
constexpr DWORD kEditorIdleMs = 10;

// The view's size, and the frame fitted to it; false when it gave none.
bool FitToView(IPlugView* view, HWND frame, const char* call, ViewRect* size) {
    ViewRect* room = PluginRoom<ViewRect>();
    tresult answer = kResultFalse;
    CheckCall(call, [&] { answer = view->getSize(room); });
    if (answer != kResultOk) {
        return false;
    }
    *size = *room;
    // Width and height come from the rect's edges: {left 0, top 0, right 800, bottom 600} fits the
    // frame to 800x600.
    FitEditorFrame(frame, size->right - size->left, size->bottom - size->top);
    return true;
}

// The view in our frame for a few rounds of messages (its own among them),
// pictured, then removed; *noPicture: why there is no picture, for the
// step's note. The answer of attached.
tresult ShowView(IPlugView* view, HWND frame, ViewRect* size, bool* sized, CCheckStep* step,
                 CCountedStringW* noPicture) {
    tresult attached = kResultFalse;
    CheckCall("IPlugView::attached", [&] { attached = view->attached(frame, kPlatformTypeHwnd); });
    if (attached != kResultOk) {
        return attached;
    }
    // Many editors know their size only once open.
    *sized = FitToView(view, frame, "IPlugView::getSize (after attached)", size) || *sized;
    for (int i = 0; i < kEditorIdles; ++i) {
        CallPlugin("IPlugView (its window's messages)", [] { PumpMessages(); });
        Sleep(kEditorIdleMs);
    }
    *noPicture = PictureEditor(frame, step);
    CheckCall("IPlugView::removed", [&] { view->removed(); });
    // The removed view may still post messages to its window; they are pumped here before the
    // frame is destroyed.
    CallPlugin("IPlugView::removed (its window's messages)", [] { PumpMessages(); });
    return attached;
}

}  // namespace

void CheckVst3Editor(IEditController* controller) {
    if (!controller) {
        SkipCheckStep("editor", L"it has no edit controller");
        return;
    }
    CCheckStep step("editor");
    IPlugView* view = nullptr;
    CheckCall("IEditController::createView",
              [&] { view = controller->createView(kEditorViewName); });
    if (!view) {
        step.Skip(Format(L"it makes no editor (createView answered no view)"));
        return;
    }
    if (!IsPluginObject(view, kPlugViewMethods)) {
        step.Fail(Format(L"Its createView answered an invalid view"));
        return;
    }
    tresult answer = kResultFalse;
    CheckCall("IPlugView::isPlatformTypeSupported",
              [&] { answer = view->isPlatformTypeSupported(kPlatformTypeHwnd); });
    // Without HWND support no frame is made, and the later checks read that as a skip, not a
    // failure.
    HWND frame = answer == kResultOk ? CreateEditorFrame() : nullptr;
    // Read at once, before any later call can overwrite the thread's last error.
    const DWORD frameError = frame ? 0 : GetLastError();
    ViewRect size = {};
    bool sized = false;
    tresult attached = kResultFalse;
    CCountedStringW noPicture;
    if (frame) {
        // plugFrame lives on the stack, so setFrame(nullptr) must run before this block ends or
        // the view would keep a dangling frame.
        CPlugFrame plugFrame(frame);
        CheckCall("IPlugView::setFrame", [&] { view->setFrame(&plugFrame); });
        sized = FitToView(view, frame, "IPlugView::getSize", &size);
        attached = ShowView(view, frame, &size, &sized, &step, &noPicture);
        CheckCall("IPlugView::setFrame (none)", [&] { view->setFrame(nullptr); });
    }
    AnnounceCheckCall("IPlugView::release");
    ReleasePluginObject(view, "IPlugView::release");
    if (frame) {
        DestroyWindow(frame);
    }
    if (answer != kResultOk) {
        step.Skip(Format(L"its editor cannot be embedded in a window (HWND)"));
    } else if (!frame) {
        step.Fail(Format(L"No window for the editor, err=%lu", frameError));
    } else if (attached != kResultOk) {
        step.Fail(Format(L"Its attached answered 0x%08X", attached));
    } else {
        // A note such as "800x600" gains ", getSize answered no size" when neither getSize
        // answered, then any reason for a missing picture.
        step.Note(Format(L"%ix%i%s%s", size.right - size.left, size.bottom - size.top,
                         sized ? L"" : L", getSize answered no size",
                         noPicture.Get() ? noPicture.Get() : L""));
    }
}
