/*
 * Plays the host for VST 2 plug-ins: HostCallback answers each audioMaster request either from
 * fixed values or from state that the rest of the probe sets through the functions below.
 * ClearWantMidi and WantMidiRequested catch audioMasterWantMidi around an entry point, and
 * SetCurrentShellId picks what audioMasterCurrentId returns. SetCheckingHost switches between the
 * scan's offline host and a check's real-time host with a transport. During a check,
 * AdvanceHostTime moves that transport after each block, and audioMasterGetTime turns its sample
 * position into musical time. SetCheckingHost must come first, because it resets the transport,
 * the sample rate and the once-only warnings.
 */
#include "probe/vst2/host_callback.h"

#include "channel/message_channel.h"
#include "crash/plugin_step.h"
#include "foundation/text.h"
#include "probe/check/host_contract.h"

namespace {

bool g_wantMidi = false;
int32_t g_currentShellId = 0;
int32_t g_sampleRate = 44100;
bool g_checking = false;
VstTimeInfo g_time = {};
// One flag per opcode below this bound; opcodes outside 0..127 are never deduplicated and warn on
// every call.
constexpr int32_t kOpcodesTold = 128;
bool g_told[kOpcodesTold];

struct OpcodeName {
    int32_t opcode;
    const char* name;
};

// Scanned in order up to the row with a null name, which ends the table; the opcode 0 in that
// closing row is never matched.
const OpcodeName kOpcodeNames[] = {
    {0, "audioMasterAutomate"},
    {1, "audioMasterVersion"},
    {2, "audioMasterCurrentId"},
    {3, "audioMasterIdle"},
    {4, "audioMasterPinConnected"},
    {6, "audioMasterWantMidi"},
    {7, "audioMasterGetTime"},
    {8, "audioMasterProcessEvents"},
    {9, "audioMasterSetTime"},
    {10, "audioMasterTempoAt"},
    {11, "audioMasterGetNumAutomatableParameters"},
    {12, "audioMasterGetParameterQuantization"},
    {13, "audioMasterIOChanged"},
    {14, "audioMasterNeedIdle"},
    {15, "audioMasterSizeWindow"},
    {16, "audioMasterGetSampleRate"},
    {17, "audioMasterGetBlockSize"},
    {18, "audioMasterGetInputLatency"},
    {19, "audioMasterGetOutputLatency"},
    {20, "audioMasterGetPreviousPlug"},
    {21, "audioMasterGetNextPlug"},
    {22, "audioMasterWillReplaceOrAccumulate"},
    {23, "audioMasterGetCurrentProcessLevel"},
    {24, "audioMasterGetAutomationState"},
    {25, "audioMasterOfflineStart"},
    {26, "audioMasterOfflineRead"},
    {27, "audioMasterOfflineWrite"},
    {28, "audioMasterOfflineGetCurrentPass"},
    {29, "audioMasterOfflineGetCurrentMetaPass"},
    {30, "audioMasterSetOutputSampleRate"},
    {31, "audioMasterGetOutputSpeakerArrangement"},
    {32, "audioMasterGetVendorString"},
    {33, "audioMasterGetProductString"},
    {34, "audioMasterGetVendorVersion"},
    {35, "audioMasterVendorSpecific"},
    {36, "audioMasterSetIcon"},
    {37, "audioMasterCanDo"},
    {38, "audioMasterGetLanguage"},
    {39, "audioMasterOpenWindow"},
    {40, "audioMasterCloseWindow"},
    {41, "audioMasterGetDirectory"},
    {42, "audioMasterUpdateDisplay"},
    {43, "audioMasterBeginEdit"},
    {44, "audioMasterEndEdit"},
    {45, "audioMasterOpenFileSelector"},
    {46, "audioMasterCloseFileSelector"},
    {47, "audioMasterEditFile"},
    {48, "audioMasterGetChunkFile"},
    {49, "audioMasterGetInputSpeakerArrangement"},
    {0, nullptr},
};

// The capabilities this host claims; anything else a plug-in asks through audioMasterCanDo is
// answered 0.
const char* const kCanDo[] = {
    "sizeWindow",          "sendVstEvents",    "sendVstMidiEvent",
    "sendVstTimeInfo",     "supplyIdle",       "receiveVstEvents",
    "receiveVstMidiEvent", "startStopProcess", "sendVstMidiEventFlagIsRealtime",
    "shellCategory",
};

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Walks both strings together, and a mismatch anywhere or one string ending first gives false.
// "SendVstEvents" equals "sendvstevents", but "sizeWindowX" does not equal "sizeWindow", because
// the last test finds 'X' against the NUL.
bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (AsciiLower(*a) != AsciiLower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// Host strings: at most 63 characters and a NUL, the VST limit for them.
VstIntPtr CopyHostString(void* buffer, const char* text) {
    // A null buffer gets 0, so nothing is written.
    if (!buffer) {
        return 0;
    }
    char* out = static_cast<char*>(buffer);
    int i = 0;
    // Copies up to 63 characters, so the buffer needs 64 bytes; longer text is cut, and the NUL
    // goes at out[i] whichever way the loop ended.
    for (; text[i] && i < 63; ++i) {
        out[i] = text[i];
    }
    out[i] = 0;
    return 1;
}

}  // namespace

void ClearWantMidi() {
    g_wantMidi = false;
}
bool WantMidiRequested() {
    return g_wantMidi;
}
void SetCurrentShellId(int32_t id) {
    g_currentShellId = id;
}

bool HostCanDo(const char* capability) {
    for (const char* name : kCanDo) {
        if (EqualsIgnoringAsciiCase(capability, name)) {
            return true;
        }
    }
    return false;
}

const char* AudioMasterOpcodeName(int32_t opcode) {
    for (const OpcodeName* row = kOpcodeNames; row->name; ++row) {
        if (row->opcode == opcode) {
            return row->name;
        }
    }
    return nullptr;
}

// Names the call before answering it, so whatever the plug-in does during the request is reported
// against this host call; unknown opcodes still get a text.
VstIntPtr __cdecl HostCallback(AEffect*, int32_t opcode, int32_t, VstIntPtr, void* ptr, float) {
    const char* name = AudioMasterOpcodeName(opcode);
    SetPluginHostCall(name ? name : "an unknown host call");
    // What a host does on its window's thread: idling, resizing the editor,
    // taking a new bus layout. Never asked for while audio is processed.
    if (opcode == audioMasterIdle || opcode == audioMasterIOChanged ||
        opcode == audioMasterSizeWindow) {
        // Recorded whether or not a check runs; the answer itself still comes from the switch
        // below.
        NoteHostCall(name, HostCallRule::kNotAudioThread);
    }
    if (opcode == audioMasterCanDo) {
        // A plug-in may pass no text at all: answered like an empty query.
        const char* capability = ptr ? static_cast<const char*>(ptr) : "";
        // Answered here, before the generic log line, so can-do queries log their text rather than
        // an opcode number.
        LogInfo(L"Query host can do: '%S'\n", capability);
        return HostCanDo(capability) ? 1 : 0;
    }
    if (opcode == audioMasterGetTime && g_checking) {
        // The scan has no transport; a check has, as every host.
        g_time.sampleRate = g_sampleRate;
        // Musical position derived from the sample position: at 44100 Hz and 120 BPM, samplePos
        // 88200 is 2 seconds, and 2 * 120 / 60 gives 4 quarter notes; barStartPos rounds that down
        // to a whole 4/4 bar, 4 * 1 = 4.
        g_time.ppqPos = g_time.samplePos / g_sampleRate * g_time.tempo / 60.0;
        g_time.barStartPos = 4.0 * static_cast<int64_t>(g_time.ppqPos / 4.0);
        // Hands out the address of the one shared record, which the next request rewrites; outside
        // a check this opcode falls through to the default and answers 0.
        return reinterpret_cast<VstIntPtr>(&g_time);
    }
    CCountedStringW wideName = Widen(name ? name : "<unknown>");
    LogInfo(L"Audio master callback: %i - %s\n", opcode, wideName.Get());
    switch (opcode) {
        case audioMasterAutomate:
            return 0;
        case audioMasterVersion:
            return 2400;
        case audioMasterCurrentId:
            return g_currentShellId;
        case audioMasterWantMidi:
            g_wantMidi = true;
            return 0;
        case audioMasterNeedIdle:
            return 1;
        case audioMasterGetSampleRate:
            return g_sampleRate;
        case audioMasterGetBlockSize:
            return 512;
        case audioMasterGetCurrentProcessLevel:
            // Follows g_checking, so the answer changes with each SetCheckingHost call.
            return g_checking ? kVstProcessLevelRealtime : kVstProcessLevelOffline;
        case audioMasterGetVendorString:
            return CopyHostString(ptr, "Pellomar Software");
        case audioMasterGetProductString:
            return CopyHostString(ptr, "Vessimar");
        case audioMasterGetVendorVersion:
            return 3;
        default:
            // A check calls the plug-in for every block, and it may ask the
            // same each time: said once.
            if (g_checking && opcode >= 0 && opcode < kOpcodesTold) {
                if (g_told[opcode]) {
                    return 0;
                }
                g_told[opcode] = true;
            }
            LogWarn(L"Unhandled audioMaster opCode - %i\n", opcode);
            return 0;
    }
}

void AdvanceHostTime(int32_t frames) {
    // Only samplePos moves here; ppqPos and barStartPos are derived from it at the next
    // audioMasterGetTime.
    g_time.samplePos += frames;
}

void SetCheckingHost(bool checking, int32_t sampleRate) {
    g_checking = checking;
    // Clears every field, samplePos included, so each check's transport starts at zero; the flags
    // then mark only position, tempo, bars and signature as valid.
    g_time = VstTimeInfo{};
    g_time.tempo = 120.0;
    g_time.timeSigNumerator = 4;
    g_time.timeSigDenominator = 4;
    g_time.flags = kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
    g_sampleRate = sampleRate;
    // Reset here so that each check warns once afresh about each unhandled request.
    for (bool& told : g_told) {
        told = false;
    }
}
