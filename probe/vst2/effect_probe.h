// Examines one loaded plug-in library through its VST 2 entry point.
#pragma once

#include <windows.h>

#include "foundation/counted_string.h"
#include "probe/vst2/vst2.h"
#include "protocol/wire.h"
#include "report/scan_result.h"

// Plug-ins write texts well past the VST limits; they get this much room,
// and the report keeps at most kEffectTextLimit bytes of it.
constexpr int kPluginTextRoom = 4096;
constexpr int kEffectTextLimit = 512;

constexpr int kMaxShellAnswers = wire::kMaxShellAnswers;

// True when the effect was queried and closed; else the reason is in result.error.
bool ProbeEffect(HMODULE module, ScanResult& result);

// A text the effect writes for a dispatcher request (index: a parameter's,
// for effGetParamName), into a guarded buffer, cut to the room we keep.
CCountedStringW QueryEffectText(AEffect* effect, int32_t opcode, int32_t index = 0);

// Plug-ins have returned pointers to nothing from their entry point; reading
// one would crash the server in its own code and blame nobody. False with
// the reason when the effect cannot be used.
bool EffectIsUsable(const AEffect* effect, CCountedStringW* error);

// VSTPluginMain, else main; null when the library has neither.
VstEntryPoint FindEffectEntry(HMODULE module, const char** name);

// The version text for a vendor version, by the ranges plug-ins use to encode it.
CCountedStringW FormatVendorVersion(int32_t version);
