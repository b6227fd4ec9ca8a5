// The check's calls into a VST 2 effect, shared by its first use and its
// deeper tests: each dispatcher request announced (a hang or dialog in it is
// told by its call) and made through CallPlugin (a crash in it is charged
// to it), and a fresh effect made through the entry point.
#pragma once

#include <windows.h>

#include <cstdint>

#include "foundation/counted_string.h"
#include "probe/vst2/vst2.h"

// step: a text that lives for the whole process.
VstIntPtr Dispatch(AEffect* effect, const char* step, int32_t opcode, int32_t index = 0,
                   VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);

// Makes a fresh effect through the entry point; null with the reason.
AEffect* CreateEffect(HMODULE module, int32_t shellId, CCountedStringW* why);
