// A plug-in that allocates nothing and links no C++ runtime, so a server's
// own memory shows against it alone. (The Effect example links the C++
// runtime statically, and that runtime keeps memory at every load: see the
// README's figures.)
#include <windows.h>

#include "bench/stereo_effect.h"

namespace {

AEffect g_effect;

VstIntPtr __cdecl Dispatcher(AEffect*, int32_t opcode, int32_t, VstIntPtr, void* ptr, float) {
    bool text =
        opcode == effGetEffectName || opcode == effGetVendorString || opcode == effGetProductString;
    if (text && ptr) {
        lstrcpyA(static_cast<char*>(ptr), "Lean");
    }
    return opcode == effGetPlugCategory ? 1 : 0;
}

}  // namespace

extern "C" __declspec(dllexport) AEffect* VSTPluginMain(AudioMasterCallback host) {
    host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    return StereoEffect(&g_effect, Dispatcher, 0x4c65616e);
}
