// The effect record the bench plug-ins give: stereo in and out, with their
// own dispatcher and id.
#pragma once

#include "probe/vst2/vst2.h"

inline AEffect* StereoEffect(AEffect* effect, AEffectDispatcher dispatcher, int32_t id) {
    effect->magic = kEffectMagic;
    effect->dispatcher = dispatcher;
    effect->numInputs = 2;
    effect->numOutputs = 2;
    effect->uniqueID = id;
    return effect;
}
