// The audioMaster callback handed to plug-ins: a minimal offline host.
#pragma once

#include "probe/vst2/vst2.h"

VstIntPtr __cdecl HostCallback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value,
                               void* ptr, float opt);

// Set when the plug-in sends audioMasterWantMidi; cleared before each entry point.
void ClearWantMidi();
bool WantMidiRequested();

// The sub-plug-in a shell's entry point should return, 0 outside a shell request.
void SetCurrentShellId(int32_t id);

// While a first-use check runs: the sample rate it set, a host's real-time
// processing level and a transport (120 BPM, 4/4, stopped) for
// audioMasterGetTime, as every host gives one, and each unknown request
// warned of once. Off again with the scan's 44100, offline and no transport.
void SetCheckingHost(bool checking, int32_t sampleRate);

// The check's audio moved on by this many samples: the transport's position.
void AdvanceHostTime(int32_t frames);

// Case-insensitive (ASCII letters only) membership in the host's can-do list.
bool HostCanDo(const char* capability);

// The audioMaster opcode's name for the log, or null when unknown.
const char* AudioMasterOpcodeName(int32_t opcode);
