// What a host uses of the VST 3 interfaces to edit a plug-in, declared from
// the published interface documentation: the edit controller and its
// parameters, the connection between component and controller, the host's
// handler for edits, and the editor's view with the frame it sits in.
#pragma once

#include <cstddef>

#include "probe/vst3/vst3.h"

namespace vst3 {

using int16 = int16_t;
using ParamId = uint32;

constexpr Uid kEditControllerIid = MakeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
constexpr Uid kConnectionPointIid = MakeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
constexpr Uid kComponentHandlerIid = MakeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
constexpr Uid kPlugViewIid = MakeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
constexpr Uid kPlugFrameIid = MakeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

// The view an edit controller makes for its editor, and the platform type
// of the window it is embedded in on Windows.
constexpr char kEditorViewName[] = "editor";
constexpr char kPlatformTypeHwnd[] = "HWND";

struct ParameterInfo {
    ParamId id;
    char16 title[128];
    char16 shortTitle[128];
    char16 units[128];
    int32 stepCount;
    double defaultNormalizedValue;
    int32 unitId;
    int32 flags;
};

// ParameterInfo's flags a host reads: set only by the plug-in, never by a
// host (its meters), and the one joined to a host's bypass switch.
constexpr int32 kParameterIsReadOnly = 1 << 1;
constexpr int32 kParameterIsProgramChange = 1 << 15;  // its steps are the programs
constexpr int32 kParameterIsBypass = 1 << 16;

struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
                  sizeof(ParameterInfo) == 792,
              "ParameterInfo layout");
static_assert(sizeof(ViewRect) == 16, "ViewRect layout");

// Edits the controller reports while a person moves its controls.
class IComponentHandler : public FUnknown {
  public:
    virtual tresult VST3_METHOD beginEdit(ParamId id) = 0;
    virtual tresult VST3_METHOD performEdit(ParamId id, double valueNormalized) = 0;
    virtual tresult VST3_METHOD endEdit(ParamId id) = 0;
    virtual tresult VST3_METHOD restartComponent(int32 flags) = 0;
};

// The host's side of a view: the view asks it for a new size.
class IPlugView;
class IPlugFrame : public FUnknown {
  public:
    virtual tresult VST3_METHOD resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

class IPlugView : public FUnknown {
  public:
    virtual tresult VST3_METHOD isPlatformTypeSupported(const char* type) = 0;
    virtual tresult VST3_METHOD attached(void* parent, const char* type) = 0;
    virtual tresult VST3_METHOD removed() = 0;
    virtual tresult VST3_METHOD onWheel(float distance) = 0;
    virtual tresult VST3_METHOD onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult VST3_METHOD onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult VST3_METHOD getSize(ViewRect* size) = 0;
    virtual tresult VST3_METHOD onSize(ViewRect* newSize) = 0;
    virtual tresult VST3_METHOD onFocus(unsigned char state) = 0;
    virtual tresult VST3_METHOD setFrame(IPlugFrame* frame) = 0;
    virtual tresult VST3_METHOD canResize() = 0;
    virtual tresult VST3_METHOD checkSizeConstraint(ViewRect* rect) = 0;
};

class IEditController : public IPluginBase {
  public:
    virtual tresult VST3_METHOD setComponentState(IBStream* state) = 0;
    virtual tresult VST3_METHOD setState(IBStream* state) = 0;
    virtual tresult VST3_METHOD getState(IBStream* state) = 0;
    virtual int32 VST3_METHOD getParameterCount() = 0;
    virtual tresult VST3_METHOD getParameterInfo(int32 index, ParameterInfo& info) = 0;
    virtual tresult VST3_METHOD getParamStringByValue(ParamId id, double valueNormalized,
                                                      char16 text[128]) = 0;
    virtual tresult VST3_METHOD getParamValueByString(ParamId id, char16* text,
                                                      double& valueNormalized) = 0;
    virtual double VST3_METHOD normalizedParamToPlain(ParamId id, double valueNormalized) = 0;
    virtual double VST3_METHOD plainParamToNormalized(ParamId id, double plainValue) = 0;
    virtual double VST3_METHOD getParamNormalized(ParamId id) = 0;
    virtual tresult VST3_METHOD setParamNormalized(ParamId id, double value) = 0;
    virtual tresult VST3_METHOD setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* VST3_METHOD createView(const char* name) = 0;
};

// Messages between a component and its controller; the check only connects
// them, so a message is only named here.
class IMessage;

class IConnectionPoint : public FUnknown {
  public:
    virtual tresult VST3_METHOD connect(IConnectionPoint* other) = 0;
    virtual tresult VST3_METHOD disconnect(IConnectionPoint* other) = 0;
    virtual tresult VST3_METHOD notify(IMessage* message) = 0;
};

// Methods of each interface, its bases' included.
constexpr int kEditControllerMethods = 3 + 2 + 13;
constexpr int kConnectionPointMethods = 3 + 3;
constexpr int kPlugViewMethods = 3 + 12;

}  // namespace vst3
