/*
 * Runs the plan's deeper tests on a VST 2 effect. RunDeepTests calls OpenEffect, with the module
 * and shell id, whenever it needs a fresh instance. OpenEffect wraps the created effect in
 * CTestedEffect, which maps the generic test interface onto dispatcher opcodes and the AEffect
 * function pointers. Prepare switches the effect on (sample rate, block size, precision, mains on,
 * start process), and SwitchOff or the destructor reverses that, with on_ tracking the state.
 * Processing splits each block at queued parameter changes and then advances host time. State
 * moves as chunks, and parameter names and display texts are read through a guarded buffer.
 */
#include "probe/vst2/effect_tests.h"

#include <algorithm>
#include <vector>

#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/deep_tests.h"
#include "probe/guarded_buffer.h"
#include "probe/memory_check.h"
#include "probe/plugin_call.h"
#include "probe/vst2/effect_calls.h"
#include "probe/vst2/host_callback.h"

namespace {

// Passed to OpenEffect through RunDeepTests as a void* context. It lives on RunEffectTests's
// stack, so it must outlive RunDeepTests.
struct EffectSource {
    HMODULE module;
    int32_t shellId;
};

// A fresh effect opened for a test, switched on at each set-up; stopped,
// switched off and closed with it.
class CTestedEffect : public CTestedInstance {
  public:
    // effOpen is sent before any parameter name is read.
    explicit CTestedEffect(AEffect* effect) : effect_(effect) {
        Dispatch(effect_, "effOpen", effOpen);
        ReadParameterFacts();
    }
    // A running effect is stopped and switched off before effClose. The host's checking mode is
    // then reset.
    ~CTestedEffect() override {
        if (on_) {
            Dispatch(effect_, "effStopProcess", effStopProcess);
            Dispatch(effect_, "effMainsChanged (off)", effMainsChanged, 0, 0);
        }
        Dispatch(effect_, "effClose", effClose);
        SetCheckingHost(false, 44100);
    }

    // The precision is set only while the effect is off, before mains on. When it is already on
    // and switchOff is false, the new rate and block size reach the effect while it runs. Always
    // returns true.
    bool Prepare(int32_t rate, int mostFrames, bool switchOff, CCountedStringW*) override {
        SetCheckingHost(true, rate);
        if (on_ && switchOff) {
            Dispatch(effect_, "effStopProcess", effStopProcess);
            Dispatch(effect_, "effMainsChanged (off)", effMainsChanged, 0, 0);
            on_ = false;
        }
        Dispatch(effect_, "effSetSampleRate", effSetSampleRate, 0, 0, nullptr,
                 static_cast<float>(rate));
        Dispatch(effect_, "effSetBlockSize", effSetBlockSize, 0, mostFrames);
        if (!on_) {
            if (ProcessesDoubles()) {
                Dispatch(effect_, "effSetProcessPrecision", effSetProcessPrecision, 0,
                         doubles_ ? 1 : 0);
            }
            Dispatch(effect_, "effMainsChanged (on)", effMainsChanged, 0, 1);
            Dispatch(effect_, "effStartProcess", effStartProcess);
            on_ = true;
        }
        return true;
    }
    int Inputs() const override { return effect_->numInputs; }
    int Outputs() const override { return effect_->numOutputs; }
    void Process(float* const* in, float* const* out, int frames, const char* call) override {
        ProcessInPieces(in, out, frames, call, [&](float** i, float** o, int n) {
            effect_->processReplacing(effect_, i, o, n);
        });
    }
    bool ProcessesDoubles() const override {
        // Both the flag and the function pointer are required.
        return (effect_->flags & effFlagsCanDoubleReplacing) && effect_->processDoubleReplacing;
    }
    void ProcessDoubles(double* const* in, double* const* out, int frames,
                        const char* call) override {
        ProcessInPieces(in, out, frames, call, [&](double** i, double** o, int n) {
            effect_->processDoubleReplacing(effect_, i, o, n);
        });
    }

    // A chunk, where it keeps its programs as one (else its parameters are
    // its state). effSetChunk's answer means nothing: many answer 0.
    bool KeepsState() const override { return (effect_->flags & effFlagsProgramChunks) != 0; }
    bool SaveState(std::vector<char>* bytes, const char* call) override {
        void* data = nullptr;
        // effGetChunk writes the chunk's address into data. A null address, a size of 0 or less,
        // or 256 MiB or more is refused.
        const VstIntPtr size = Dispatch(effect_, call, effGetChunk, 0, 0, &data);
        if (!data || size <= 0 || size >= kLargestChunk) {
            return false;
        }
        const char* chunk = static_cast<const char*>(data);
        // The copy reads the plug-in's memory, so it runs under CallPlugin with the step named.
        CallPlugin(call, [&] { bytes->assign(chunk, chunk + size); });
        return true;
    }
    Taken LoadState(const std::vector<char>& bytes, const char* call) override {
        std::vector<char> copy = bytes;  // the plug-in may keep the pointer only for the call
        // The size goes in the value argument; an empty state passes nullptr.
        Dispatch(effect_, call, effSetChunk, 0, static_cast<VstIntPtr>(copy.size()),
                 copy.empty() ? nullptr : copy.data());
        return Taken::kUnsaid;
    }

    void SwitchOff() override {
        if (on_) {
            Dispatch(effect_, "effStopProcess", effStopProcess);
            Dispatch(effect_, "effMainsChanged (off)", effMainsChanged, 0, 0);
            on_ = false;
        }
    }
    // Its editor's answer to effEditOpen says nothing: many answer 0 and open.
    bool OpenEditor(void* parent, int* width, int* height, bool* none, CCountedStringW*) override {
        // No editor flag: *none is set and nothing is dispatched.
        if (!(effect_->flags & effFlagsHasEditor)) {
            *none = true;
            return false;
        }
        Dispatch(effect_, "effEditOpen", effEditOpen, 0, 0, parent);
        ERect* rect = nullptr;
        // effEditGetRect writes an ERect pointer into rect. The size is stored only when that
        // memory is readable; otherwise *width and *height keep the caller's values.
        Dispatch(effect_, "effEditGetRect", effEditGetRect, 0, 0, &rect);
        if (rect && IsMemory(rect, sizeof(ERect), kReadable)) {
            *width = rect->right - rect->left;
            *height = rect->bottom - rect->top;
        }
        return true;
    }
    void IdleEditor() override { Dispatch(effect_, "effEditIdle", effEditIdle); }
    void CloseEditor() override { Dispatch(effect_, "effEditClose", effEditClose); }

    bool ReadParameter(int index, double* value) override {
        *value = effect_->getParameter(effect_, index);
        return true;
    }
    // Its display text for the value, set first: VST 2 shows only the
    // value it has.
    Spoken ValueToText(int index, double value, CCountedStringW* text) override {
        // The value is cast to float, because setParameter takes float. An empty display text
        // answers kNo.
        CallPlugin("setParameter",
                   [&] { effect_->setParameter(effect_, index, static_cast<float>(value)); });
        *text = Text(effGetParamDisplay, index, "effGetParamDisplay");
        return text->IsEmpty() ? Spoken::kNo : Spoken::kYes;
    }
    bool TouchFromWindow(int index, double value) override {
        effect_->setParameter(effect_, index, static_cast<float>(value));
        return true;
    }
    // A negative program count is reported as 0.
    int Programs() const override { return effect_->numPrograms > 0 ? effect_->numPrograms : 0; }
    bool SelectProgram(int index, CCountedStringW* name, const char* call) override {
        // The name comes from effGetProgramName after the switch. The result is true only when
        // effGetProgram reports the chosen index, so selecting 3 on an effect that stays at 0
        // gives false.
        Dispatch(effect_, call, effSetProgram, 0, index);
        *name = Text(effGetProgramName, 0, call);
        return Dispatch(effect_, call, effGetProgram) == index;
    }

  private:
    // The block in pieces, each change set between them as a host's
    // automation does (VST 2 carries no offsets).
    template <typename Sample, typename Call>
    void ProcessInPieces(Sample* const* in, Sample* const* out, int frames, const char* call,
                         Call process) {
        // Copies the channel pointers, their counts clamped at 0. The extra nullptr keeps data()
        // non-null even with no channels.
        std::vector<Sample*> inPiece(in, in + std::max(0, effect_->numInputs));
        std::vector<Sample*> outPiece(out, out + std::max(0, effect_->numOutputs));
        inPiece.push_back(nullptr);  // never an empty vector's data()
        outPiece.push_back(nullptr);
        size_t next = 0;
        // Example with frames 512 and changes at offsets 0, 100, 100 and 600: the change at 0 is
        // set and 100 frames are processed; both changes at 100 are set and 412 frames are
        // processed; the change at 600 is set after the loop.
        for (int done = 0; done < frames;) {
            for (; next < changes_.size() && changes_[next].offset <= done; ++next) {
                Set(changes_[next], call);
            }
            const int end =
                next < changes_.size() ? std::min(frames, changes_[next].offset) : frames;
            for (size_t c = 0; c + 1 < inPiece.size(); ++c) {
                inPiece[c] = in[c] + done;
            }
            for (size_t c = 0; c + 1 < outPiece.size(); ++c) {
                outPiece[c] = out[c] + done;
            }
            CallPlugin(call, [&] { process(inPiece.data(), outPiece.data(), end - done); });
            done = end;
        }
        // Changes whose offsets lie past the block are still set, so none are lost. The queue is
        // then emptied and host time moves by the whole block.
        for (; next < changes_.size(); ++next) {
            Set(changes_[next], call);
        }
        changes_.clear();
        AdvanceHostTime(frames);
    }

    // 256 << 20 is 268435456 bytes.
    static constexpr VstIntPtr kLargestChunk = 256 << 20;
    // Caps how many parameter names are read, whatever numParams claims.
    static constexpr int kMostParameters = 100000;
    // Plug-ins write texts well past the format's 8 and 64 characters.
    static constexpr size_t kTextRoom = 4096;

    void Set(const ParameterChange& change, const char* call) {
        CallPlugin(call, [&] {
            effect_->setParameter(effect_, change.parameter, static_cast<float>(change.value));
        });
    }

    // Uses its own static buffer. The last byte is forced to NUL, so Widen stops inside the buffer
    // even when the plug-in fills it.
    CCountedStringW Text(int32_t opcode, int index, const char* call) {
        static CGuardedTextBuffer room(kTextRoom);
        char* buffer = room.Clear();
        CallPlugin(call, [&] { effect_->dispatcher(effect_, opcode, index, 0, buffer, 0.0f); });
        buffer[kTextRoom - 1] = 0;
        return Widen(buffer);
    }

    // VST 2 declares a name for each and nothing more: every one runs from
    // 0 to 1, with no default, steps or flags.
    void ReadParameterFacts() {
        // Without either function pointer, no parameters are listed.
        if (!effect_->getParameter || !effect_->setParameter) {
            return;
        }
        for (int i = 0; i < effect_->numParams && i < kMostParameters; ++i) {
            TestedParameter p;
            p.id = static_cast<uint32_t>(i);
            p.name = Text(effGetParamName, i, "effGetParamName");
            parameters_.push_back(p);
        }
    }

    AEffect* effect_;
    bool on_ = false;
};

// On a CreateEffect failure, *why comes from CreateEffect and skipped is left alone. An effect
// without processReplacing is marked skipped and closed without ever having received effOpen.
std::unique_ptr<CTestedInstance> OpenEffect(void* context, CCountedStringW* why, bool* skipped) {
    const auto* source = static_cast<const EffectSource*>(context);
    AEffect* effect = CreateEffect(source->module, source->shellId, why);
    if (!effect) {
        return nullptr;
    }
    if (!effect->processReplacing) {
        *skipped = true;
        *why = Format(L"it has no processReplacing");
        Dispatch(effect, "effClose", effClose);
        return nullptr;
    }
    return std::make_unique<CTestedEffect>(effect);
}

}  // namespace

// source lives on this stack and is handed to OpenEffect on every call RunDeepTests makes to it.
void RunEffectTests(HMODULE module, int32_t shellId, const CheckPlan& plan) {
    EffectSource source = {module, shellId};
    RunDeepTests(plan, module, OpenEffect, &source);
}
