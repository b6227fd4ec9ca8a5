// Our window as a VST 3 view's frame, for the first-use check's editor and
// the deeper editor test alike: a view that asks for another size gets it,
// as in a host.
#pragma once

#include <windows.h>

#include <cstring>

#include "probe/check/editor_frame.h"
#include "probe/check/host_contract.h"
#include "probe/vst3/vst3_editing.h"

namespace vst3 {

class CPlugFrame final : public IPlugFrame {
  public:
    explicit CPlugFrame(HWND frame) : frame_(frame) {}
    CPlugFrame(const CPlugFrame&) = delete;
    CPlugFrame& operator=(const CPlugFrame&) = delete;

    tresult VST3_METHOD queryInterface(const char* iid, void** obj) override {
        if (!obj) {
            return kInvalidArgument;
        }
        const bool known = iid && (memcmp(iid, kPlugFrameIid.bytes, 16) == 0 ||
                                   memcmp(iid, kFUnknownIid.bytes, 16) == 0);
        *obj = known ? static_cast<IPlugFrame*>(this) : nullptr;
        return known ? kResultOk : kNoInterface;
    }
    uint32 VST3_METHOD addRef() override { return 1; }
    uint32 VST3_METHOD release() override { return 1; }
    // Called by the view, inside one of our calls into it.
    tresult VST3_METHOD resizeView(IPlugView* view, ViewRect* size) override {
        NoteHostCall("IPlugFrame::resizeView", HostCallRule::kMainThread);
        if (!view || !size) {
            return kInvalidArgument;
        }
        FitEditorFrame(frame_, size->right - size->left, size->bottom - size->top);
        view->onSize(size);
        return kResultOk;
    }

  private:
    HWND frame_;
};

}  // namespace vst3
