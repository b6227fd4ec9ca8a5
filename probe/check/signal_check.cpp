/*
 * Fills channel buffers with test signals and measures output blocks, giving the peak level and
 * the count of non-finite samples; peaks are turned into decibels for messages.
 */
#include "probe/check/signal_check.h"

#include <cmath>

void FillSignal(TestSignal signal, float* const* channels, int channelCount, int frames,
                uint32_t* seed) {
    for (int c = 0; c < channelCount; ++c) {
        for (int i = 0; i < frames; ++i) {
            float value = 0.0f;
            if (signal == TestSignal::kImpulse) {
                // An impulse puts 1.0 at the first frame of every channel; silence leaves every
                // sample at 0.
                value = i == 0 ? 1.0f : 0.0f;
            } else if (signal == TestSignal::kNoise) {
                // xorshift32: the same burst every run
                uint32_t x = *seed;
                // The state carries across channels and calls, so each channel gets different
                // noise and the next block continues the sequence.
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                *seed = x;
                value = (static_cast<float>(x) / 4294967296.0f - 0.5f);  // -0.5 .. 0.5
            }
            channels[c][i] = value;
        }
    }
}

BlockMeasure MeasureBlock(const float* const* channels, int channelCount, int frames) {
    BlockMeasure measure;
    for (int c = 0; c < channelCount; ++c) {
        for (int i = 0; i < frames; ++i) {
            const float value = channels[c][i];
            if (!std::isfinite(value)) {
                ++measure.notFinite;
            } else if (std::fabs(value) > measure.peak) {
                measure.peak = std::fabs(value);
            }
        }
    }
    return measure;
}

double Decibels(float peak) {
    // A peak of 0.5 gives about -6 dB, and 1e-4 gives -80.
    return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -999.0;
}
