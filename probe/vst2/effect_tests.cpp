#include "probe/vst2/effect_tests.h"

#include <vector>

#include "foundation/text.h"
#include "probe/check/check_step.h"
#include "probe/check/deep_tests.h"
#include "probe/plugin_call.h"
#include "probe/vst2/effect_calls.h"
#include "probe/vst2/host_callback.h"

namespace {

struct EffectSource {
    HMODULE module;
    int32_t shellId;
};

// A fresh effect opened for a test, switched on at each set-up; stopped,
// switched off and closed with it.
class CTestedEffect : public CTestedInstance {
  public:
    explicit CTestedEffect(AEffect* effect) : effect_(effect) {
        Dispatch(effect_, "effOpen", effOpen);
    }
    ~CTestedEffect() override {
        if (on_) {
            Dispatch(effect_, "effStopProcess", effStopProcess);
            Dispatch(effect_, "effMainsChanged (off)", effMainsChanged, 0, 0);
        }
        Dispatch(effect_, "effClose", effClose);
        SetCheckingHost(false, 44100);
    }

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
            Dispatch(effect_, "effMainsChanged (on)", effMainsChanged, 0, 1);
            Dispatch(effect_, "effStartProcess", effStartProcess);
            on_ = true;
        }
        return true;
    }
    int Inputs() const override { return effect_->numInputs; }
    int Outputs() const override { return effect_->numOutputs; }
    void Process(float* const* in, float* const* out, int frames, const char* call) override {
        CallPlugin(call, [&] {
            effect_->processReplacing(effect_, const_cast<float**>(in), const_cast<float**>(out),
                                      frames);
        });
        AdvanceHostTime(frames);
    }

    // A chunk, where it keeps its programs as one (else its parameters are
    // its state). effSetChunk's answer means nothing: many answer 0.
    bool KeepsState() const override { return (effect_->flags & effFlagsProgramChunks) != 0; }
    bool SaveState(std::vector<char>* bytes, const char* call) override {
        void* data = nullptr;
        const VstIntPtr size = Dispatch(effect_, call, effGetChunk, 0, 0, &data);
        if (!data || size <= 0 || size >= kLargestChunk) {
            return false;
        }
        const char* chunk = static_cast<const char*>(data);
        CallPlugin(call, [&] { bytes->assign(chunk, chunk + size); });
        return true;
    }
    Taken LoadState(const std::vector<char>& bytes, const char* call) override {
        std::vector<char> copy = bytes;  // the plug-in may keep the pointer only for the call
        Dispatch(effect_, call, effSetChunk, 0, static_cast<VstIntPtr>(copy.size()),
                 copy.empty() ? nullptr : copy.data());
        return Taken::kUnsaid;
    }

  private:
    static constexpr VstIntPtr kLargestChunk = 256 << 20;

    AEffect* effect_;
    bool on_ = false;
};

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

void RunEffectTests(HMODULE module, int32_t shellId, const CheckPlan& plan) {
    EffectSource source = {module, shellId};
    RunDeepTests(plan, OpenEffect, &source);
}
