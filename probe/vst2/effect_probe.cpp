/*
 * Scans one loaded library as a VST 2 plug-in. It finds the entry point, calls it with the host
 * callback, and checks that the returned effect is readable and its dispatcher is code. It then
 * reads the effect's texts, id, category, channel counts, MIDI abilities, double precision and
 * vendor version into a ScanResult. Every dispatcher request runs inside CallPlugin under a step
 * name from kDispatcherSteps, so a crash names the request that was under way. Shell plug-ins have
 * their members listed before the effect is closed.
 */
#include "probe/vst2/effect_probe.h"

#include <cstring>
#include <initializer_list>

#include "crash/crash_filter.h"
#include "foundation/map.h"
#include "foundation/text.h"
#include "probe/guarded_buffer.h"
#include "probe/memory_check.h"
#include "probe/vst2/host_callback.h"
#include "probe/plugin_call.h"
#include "probe/seh_guard.h"
#include "protocol/wire.h"
#include "channel/message_channel.h"

namespace {

// Every text a plug-in writes lands here, one at a time.
char* ClearedTextBuffer() {
    // One static buffer serves every text request, and each call clears it. A pointer returned
    // here holds only until the next ListShells or QueryEffectText request.
    static CGuardedTextBuffer buffer(kPluginTextRoom);
    return buffer.Clear();
}

using ShellIdSet = CMap<int, bool>;

struct DispatcherStep {
    int32_t opcode;
    const char* name;
};

// The dispatcher requests the probe makes, named for a crash's last step.
const DispatcherStep kDispatcherSteps[] = {
    {effClose, "effClose"},
    {effGetPlugCategory, "effGetPlugCategory"},
    {effGetEffectName, "effGetEffectName"},
    {effGetVendorString, "effGetVendorString"},
    {effGetProductString, "effGetProductString"},
    {effGetVendorVersion, "effGetVendorVersion"},
    {effCanDo, "effCanDo"},
    {effGetParamName, "effGetParamName"},
    {effShellGetNextPlugin, "effShellGetNextPlugin"},
};

// A linear search of the table; any opcode not in it is reported as "dispatcher" (effEditOpen, for
// example).
const char* DispatcherStepName(int32_t opcode) {
    for (const DispatcherStep& step : kDispatcherSteps) {
        if (step.opcode == opcode) {
            return step.name;
        }
    }
    return "dispatcher";
}

// The value argument is always 0 and opt is always 0.0f. answer keeps its 0 unless the lambda runs
// through to the assignment.
VstIntPtr Dispatch(AEffect* effect, int32_t opcode, void* ptr = nullptr, int32_t index = 0) {
    VstIntPtr answer = 0;
    CallPlugin(DispatcherStepName(opcode),
               [&] { answer = effect->dispatcher(effect, opcode, index, 0, ptr, 0.0f); });
    return answer;
}

bool CheckEffect(const AEffect* effect, ScanResult& result) {
    return EffectIsUsable(effect, &result.error);
}

// The answer that decides a MIDI ability: the first capability's, or the
// second's when the first was -1. 0 (undecided) and 1 both count as yes;
// only -1 is a no.
int32_t MidiAnswer(AEffect* effect, const char* capability, const char* orElse) {
    // effCanDo takes its text as a non-const pointer, so the literal is cast.
    auto ask = [effect](const char* text) {
        return static_cast<int32_t>(Dispatch(effect, effCanDo, const_cast<char*>(text)));
    };
    int32_t answer = ask(capability);
    // If receiveVstMidiEvent answers -1, the receiveVstEvents answer is returned as it stands,
    // which may itself be -1.
    return answer != -1 ? answer : ask(orElse);
}

// The report counts a 0 as yes; this line says which yes was only a 0.
void LogUndecidedMidi(bool receive, bool send) {
    // With receive only, the line reads prefix + receive text. With both, ", " joins them. With
    // neither, nothing is logged.
    if (receive || send) {
        LogInfo(L"%s%S%S%S\n", wire::kMidiUndecidedW, receive ? wire::kMidiUndecidedReceive : "",
                receive && send ? ", " : "", send ? wire::kMidiUndecidedSend : "");
    }
}

// Up to the first NUL within the first kEffectTextLimit bytes.
CCountedStringW WidenLimited(const char* buffer) {
    // strnlen stops at kEffectTextLimit, so the buffer need not be terminated. A 600-byte text
    // with no NUL keeps n = 512, and the extra byte in text holds the terminator.
    char text[kEffectTextLimit + 1];
    size_t n = strnlen(buffer, kEffectTextLimit);
    memcpy(text, buffer, n);
    text[n] = 0;
    return Widen(text);
}

void ListShells(AEffect* effect, ScanResult& result) {
    ShellIdSet seen;
    // Counts duplicate ids that arrive back to back; the first new id resets it to 0.
    int repeatsInARow = 0;
    for (int answers = 0;; ++answers) {
        // Caps the total number of answers, duplicates included, so a plug-in that never returns 0
        // cannot loop forever.
        if (answers == kMaxShellAnswers) {
            LogInfo(L"%s%i answers: the plug-in never ended it\n", wire::kShellListingStoppedW,
                    answers);
            break;
        }
        char* name = ClearedTextBuffer();
        int32_t id = static_cast<int32_t>(Dispatch(effect, effShellGetNextPlugin, name));
        // An id of 0 ends the listing.
        if (id == 0) {
            break;
        }
        CCountedStringW wideName = WidenLimited(name);
        LogInfo(L"Found shell: %.8X - %s\n", id, wideName.Get());
        if (seen.Lookup(id)) {
            LogInfo(L"   - duplicate, ignoring\n");
            // answers + 1 counts the answer just received, since answers starts at 0.
            if (++repeatsInARow == wire::kMaxRepeatedShellAnswers) {
                LogInfo(L"%s%i answers: member %.8X came again\n", wire::kShellListingStoppedW,
                        answers + 1, id);
                break;
            }
            continue;
        }
        repeatsInARow = 0;
        seen.SetAt(id, true);
        CShellInfo* shell = new CShellInfo;
        shell->id = id;
        shell->name = wideName;
        // On success result.shells owns the entry. When Add refuses it, the entry is freed here.
        if (!result.shells.Add(shell)) {
            delete shell;
        }
    }
}

// Takes void* so that it can be handed to CallWithSehGuard with the effect as its argument.
void CloseEffect(void* effect) {
    auto* e = static_cast<AEffect*>(effect);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace

// Plug-ins have returned pointers to nothing from their entry point; reading
// one would crash the server in its own code and blame nobody.
bool EffectIsUsable(const AEffect* effect, CCountedStringW* error) {
    // The order matters: the struct must be readable before magic is read, and the dispatcher must
    // be executable before anything calls it.
    if (!IsMemory(effect, sizeof(AEffect), kReadable)) {
        *error = Format(L"The entry point returned an invalid effect (0x%I64X)",
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(effect)));
        return false;
    }
    if (effect->magic != kEffectMagic) {
        *error = Format(L"Bad magic");
        return false;
    }
    if (!IsMemory(reinterpret_cast<const void*>(effect->dispatcher), 1, kExecutable)) {
        *error = Format(
            L"The effect's dispatcher is not code (0x%I64X)",
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(effect->dispatcher)));
        return false;
    }
    return true;
}

// VSTPluginMain is tried before main. On success *name points at a string literal; on failure it
// is left untouched.
VstEntryPoint FindEffectEntry(HMODULE module, const char** name) {
    for (const char* entryName : {"VSTPluginMain", "main"}) {
        if (auto entry = reinterpret_cast<VstEntryPoint>(GetProcAddress(module, entryName))) {
            *name = entryName;
            return entry;
        }
    }
    return nullptr;
}

CCountedStringW FormatVendorVersion(int32_t v) {
    if (v == 0) {
        return CCountedStringW();
    }
    if (v < 10) {
        return Format(L"%i.0.0.0", v);
    }
    if (v <= 9999) {
        return Format(L"%i.%i.%i.%i", (v / 1000) % 10, (v / 100) % 10, (v / 10) % 10, v % 10);
    }
    if (v <= 65535) {
        return Format(L"%i.%i.%i.%i", (v / 10000) % 10, (v / 1000) % 10, (v / 100) % 10,
                      (v / 10) % 10);
    }
    if (v < 0x650000) {
        return Format(L"%i.%i.%i.0", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    return Format(L"%i.%i.%i.%i", v / 10000000, (v / 100000) % 100, (v / 1000) % 100, v % 1000);
}

CCountedStringW QueryEffectText(AEffect* effect, int32_t opcode, int32_t index) {
    char* buffer = ClearedTextBuffer();
    Dispatch(effect, opcode, buffer, index);
    return WidenLimited(buffer);
}

bool ProbeEffect(HMODULE module, ScanResult& result) {
    LogInfo(L"Looking for entry point in module %p\n", module);
    // A bootstrap library is turned away before its entry point is ever called.
    if (GetProcAddress(module, "JBridgeBootstrap")) {
        result.error = Format(L"Module is a jBridge bootstrap, ignoring");
        return false;
    }
    const char* entryName = "VSTPluginMain";
    auto entry = reinterpret_cast<VstEntryPoint>(GetProcAddress(module, entryName));
    if (entry) {
        LogInfo(L"Found VSTPluginMain()\n");
    } else if ((entry = reinterpret_cast<VstEntryPoint>(GetProcAddress(module, "main")))) {
        entryName = "main";
        LogInfo(L"Found main()\n");
    } else {
        result.error = Format(L"Entry point not found, not a VST plugin");
        return false;
    }

    // Cleared before the entry call, so WantMidiRequested reflects only host-callback requests
    // made during this effect's calls.
    ClearWantMidi();
    LogInfo(L"Calling entry point...\n");
    AEffect* effect = nullptr;
    CallPlugin(entryName, [&] { effect = entry(HostCallback); });
    if (!effect) {
        result.error = Format(L"Entry point returned NULL");
        return false;
    }
    if (!CheckEffect(effect, result)) {
        return false;
    }

    result.synthEdit = FindResourceW(module, MAKEINTRESOURCEW(165), L"SE1") != nullptr;
    result.name = QueryEffectText(effect, effGetEffectName);
    result.vendor = QueryEffectText(effect, effGetVendorString);
    result.product = QueryEffectText(effect, effGetProductString);
    result.id = effect->uniqueID;
    // The answered category is kept apart, because result.category may be overridden below.
    int32_t answeredCategory = static_cast<int32_t>(Dispatch(effect, effGetPlugCategory));
    result.category = answeredCategory;
    result.numInputs = effect->numInputs;
    result.numOutputs = effect->numOutputs;
    const int32_t receive = MidiAnswer(effect, "receiveVstMidiEvent", "receiveVstEvents");
    // A MIDI request made through the host callback counts as receiving, even when both capability
    // queries say -1.
    result.wantsMidi = receive != -1 || WantMidiRequested();
    const int32_t send = MidiAnswer(effect, "sendVstMidiEvent", "sendVstEvents");
    result.sendsMidi = send != -1;
    // An undecided receive is logged only when no host-callback request already confirmed it.
    LogUndecidedMidi(receive == 0 && !WantMidiRequested(), send == 0);
    result.audio64 = (effect->flags & effFlagsCanDoubleReplacing) != 0;
    result.version =
        FormatVendorVersion(static_cast<int32_t>(Dispatch(effect, effGetVendorVersion)));

    // Synths say so in their flags, whatever category they answer.
    if (effect->flags & effFlagsIsSynth) {
        result.category = kPlugCategSynth;
    } else if (answeredCategory == kPlugCategUnknown) {
        // Unknown category: with inputs it is an effect, without inputs a synth. numInputs 2 gives
        // effect; 0 gives synth.
        result.category = result.numInputs != 0 ? kPlugCategEffect : kPlugCategSynth;
    }
    if (result.category == kPlugCategShell) {
        // Runs after the category is settled, so an effect flagged as a synth is never listed as a
        // shell.
        ListShells(effect, result);
    }

    LogInfo(L"Dispatching effClose...\n");
    // A fault while closing costs nothing: the scan has what it needs by now.
    int32_t closeFaulted = 0;
    // A nonzero closeFaulted means the guard caught a fault inside effClose, and the scan still
    // counts as done.
    CallPlugin("effClose", [&] { closeFaulted = CallWithSehGuard(CloseEffect, effect); });
    if (closeFaulted) {
        LogInfo(L"Exception in effClose ignored\n");
    }
    return true;
}
