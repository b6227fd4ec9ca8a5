// The audio side of a VST 3 component's first-use check. Its buses are read
// as a host reads them to lay out its buffers (a stereo bus where it does not
// describe one); the "setup" step asks for 32-bit samples, sets the buses'
// arrangements, sets up processing at 48 kHz in blocks of 512 and activates
// the main buses; the "process" step runs the test signals through process,
// a note played as events for an instrument, and says what the output showed.
#pragma once

#include <vector>

#include "probe/check/check_step.h"
#include "probe/vst3/vst3_processing.h"

struct Vst3BusLayout {
    std::vector<vst3::int32> inputs;  // channels, one an audio bus
    std::vector<vst3::int32> outputs;
    std::vector<bool> mainInputs;  // which of them are main buses
    std::vector<bool> mainOutputs;
    vst3::int32 eventInputs = 0;
};

Vst3BusLayout ReadVst3BusLayout(vst3::IComponent* component);

// canProcessSampleSize, setBusArrangements (*arranged: whether they were
// taken), setupProcessing at this rate, largest block and sample size, and
// the main buses activated; false with the reason when the processor refused.
bool PrepareVst3Processing(vst3::IComponent* component, vst3::IAudioProcessor* processor,
                           const Vst3BusLayout& layout, double rate, vst3::int32 mostFrames,
                           bool* arranged, CCountedStringW* why,
                           vst3::int32 sampleSize = vst3::kSample32);

// The "setup" step's calls; false when the processor refused to be set up
// (the step failed with the reason).
bool SetUpVst3Processing(vst3::IComponent* component, vst3::IAudioProcessor* processor,
                         const Vst3BusLayout& layout, CCheckStep* step);

// The "process" step, once processing started.
void CheckVst3Processing(vst3::IAudioProcessor* processor, const Vst3BusLayout& layout,
                         bool instrument);
