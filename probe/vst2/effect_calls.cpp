/*
 * Wraps the two ways the check enters a VST 2 effect. Dispatcher requests are announced and made
 * through CallPlugin. A fresh effect is made through the entry point found in the module and must
 * pass EffectIsUsable.
 */
#include "probe/vst2/effect_calls.h"

#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/plugin_call.h"
#include "probe/vst2/effect_probe.h"
#include "probe/vst2/host_callback.h"

VstIntPtr Dispatch(AEffect* effect, const char* step, int32_t opcode, int32_t index,
                   VstIntPtr value, void* ptr, float opt) {
    VstIntPtr answer = 0;
    AnnounceCheckCall(step);
    CallPlugin(step, [&] { answer = effect->dispatcher(effect, opcode, index, value, ptr, opt); });
    return answer;
}

AEffect* CreateEffect(HMODULE module, int32_t shellId, CCountedStringW* why) {
    const char* entryName = "";
    VstEntryPoint entry = FindEffectEntry(module, &entryName);
    if (!entry) {
        *why = Format(L"The entry point is gone");
        return nullptr;
    }
    // The shell id is set only around the entry call and put back to 0 afterwards, so a shell
    // member is chosen by this call alone.
    SetCurrentShellId(shellId);
    AEffect* effect = nullptr;
    CallPlugin(entryName, [&] { effect = entry(HostCallback); });
    SetCurrentShellId(0);
    if (!effect) {
        *why = Format(L"The entry point returned NULL");
        return nullptr;
    }
    return EffectIsUsable(effect, why) ? effect : nullptr;
}
