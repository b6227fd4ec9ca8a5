// The parts of the VST 2 plug-in interface the probe uses, declared from the
// published interface: the effect record, its calling convention and the
// opcodes and flags named below.
#pragma once

#include <cstddef>
#include <cstdint>

struct AEffect;

using VstIntPtr = intptr_t;

// Both the dispatcher and the host callback take (effect, opcode, index,
// value, pointer, option) with the C calling convention.
using AudioMasterCallback = VstIntPtr(__cdecl*)(AEffect*, int32_t, int32_t, VstIntPtr, void*,
                                                float);
using AEffectDispatcher = VstIntPtr(__cdecl*)(AEffect*, int32_t, int32_t, VstIntPtr, void*, float);
using AEffectProcess = void(__cdecl*)(AEffect*, float**, float**, int32_t);
using AEffectProcessDouble = void(__cdecl*)(AEffect*, double**, double**, int32_t);
using AEffectSetParameter = void(__cdecl*)(AEffect*, int32_t, float);
using AEffectGetParameter = float(__cdecl*)(AEffect*, int32_t);

// VSTPluginMain, or main in older plug-ins.
using VstEntryPoint = AEffect*(__cdecl*)(AudioMasterCallback);

struct AEffect {
    int32_t magic;
    AEffectDispatcher dispatcher;
    AEffectProcess process;  // deprecated
    AEffectSetParameter setParameter;
    AEffectGetParameter getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    AEffectProcess processReplacing;
    AEffectProcessDouble processDoubleReplacing;
    char future[56];
};

#if defined(_WIN64)
static_assert(offsetof(AEffect, numInputs) == 48, "AEffect layout");
static_assert(offsetof(AEffect, flags) == 56, "AEffect layout");
static_assert(offsetof(AEffect, uniqueID) == 112, "AEffect layout");
static_assert(sizeof(AEffect) == 192, "AEffect layout");
#else
static_assert(offsetof(AEffect, numInputs) == 28, "AEffect layout");
static_assert(offsetof(AEffect, flags) == 36, "AEffect layout");
static_assert(offsetof(AEffect, uniqueID) == 72, "AEffect layout");
static_assert(sizeof(AEffect) == 144, "AEffect layout");
#endif

constexpr int32_t kEffectMagic = 0x56737450;  // 'VstP'

constexpr int32_t effFlagsHasEditor = 0x1;
constexpr int32_t effFlagsProgramChunks = 0x20;
constexpr int32_t effFlagsIsSynth = 0x100;
constexpr int32_t effFlagsCanDoubleReplacing = 0x1000;

// Dispatcher opcodes.
constexpr int32_t effOpen = 0;
constexpr int32_t effClose = 1;
constexpr int32_t effSetProgram = 2;  // value: the program
constexpr int32_t effGetProgram = 3;
constexpr int32_t effGetProgramName = 5;   // ptr: the current program's name
constexpr int32_t effGetParamLabel = 6;    // index: the parameter; ptr: its unit
constexpr int32_t effGetParamDisplay = 7;  // index: the parameter; ptr: its value as text
constexpr int32_t effGetParamName = 8;     // index: the parameter; ptr: its name
constexpr int32_t effSetSampleRate = 10;
constexpr int32_t effSetBlockSize = 11;
constexpr int32_t effMainsChanged = 12;
constexpr int32_t effEditGetRect = 13;
constexpr int32_t effEditOpen = 14;
constexpr int32_t effEditClose = 15;
constexpr int32_t effEditIdle = 19;
constexpr int32_t effGetChunk = 23;
constexpr int32_t effSetChunk = 24;
constexpr int32_t effProcessEvents = 25;
constexpr int32_t effGetPlugCategory = 35;
constexpr int32_t effGetEffectName = 45;
constexpr int32_t effGetVendorString = 47;
constexpr int32_t effGetProductString = 48;
constexpr int32_t effGetVendorVersion = 49;
constexpr int32_t effCanDo = 51;
constexpr int32_t effGetTailSize = 52;  // 0: not known; 1: no tail; else samples
// effGetTailSize's answer for a tail that never ends (reverbs, generators).
constexpr VstIntPtr kEndlessTailSize = 0x7FFFFFFF;
constexpr int32_t effShellGetNextPlugin = 70;
constexpr int32_t effStartProcess = 71;
constexpr int32_t effStopProcess = 72;
// The samples processing takes from now on (while switched off): value 0
// for 32 bits, 1 for 64.
constexpr int32_t effSetProcessPrecision = 77;

// What effProcessEvents carries: a count and that many pointers to events,
// each a MIDI event here.
constexpr int32_t kVstMidiType = 1;
struct VstMidiEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent layout");

template <int Count>
struct VstEventList {
    int32_t numEvents;
    VstIntPtr reserved;
    VstMidiEvent* events[Count];
};

// The editor's size, as effEditGetRect answers it.
struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// audioMaster opcodes the host answers.
constexpr int32_t audioMasterAutomate = 0;
constexpr int32_t audioMasterVersion = 1;
constexpr int32_t audioMasterCurrentId = 2;
constexpr int32_t audioMasterIdle = 3;
constexpr int32_t audioMasterWantMidi = 6;
constexpr int32_t audioMasterGetTime = 7;
constexpr int32_t audioMasterIOChanged = 13;
constexpr int32_t audioMasterNeedIdle = 14;
constexpr int32_t audioMasterSizeWindow = 15;
constexpr int32_t audioMasterGetSampleRate = 16;
constexpr int32_t audioMasterGetBlockSize = 17;
constexpr int32_t audioMasterGetCurrentProcessLevel = 23;
constexpr int32_t audioMasterGetVendorString = 32;
constexpr int32_t audioMasterGetProductString = 33;
constexpr int32_t audioMasterGetVendorVersion = 34;
constexpr int32_t audioMasterCanDo = 37;

// Where the host's transport stands, for audioMasterGetTime: positions in
// samples and quarter notes, tempo, signature, and which of them are valid.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};
static_assert(sizeof(VstTimeInfo) == 8 * 8 + 6 * 4, "VstTimeInfo's documented layout");
constexpr int32_t kVstPpqPosValid = 1 << 9;
constexpr int32_t kVstTempoValid = 1 << 10;
constexpr int32_t kVstBarsValid = 1 << 11;
constexpr int32_t kVstTimeSigValid = 1 << 13;
// audioMasterGetCurrentProcessLevel's answers.
constexpr int32_t kVstProcessLevelRealtime = 2;
constexpr int32_t kVstProcessLevelOffline = 4;

// Plug-in categories the probe produces or tests.
constexpr int32_t kPlugCategUnknown = 0;
constexpr int32_t kPlugCategEffect = 1;
constexpr int32_t kPlugCategSynth = 2;
constexpr int32_t kPlugCategShell = 10;
