// The signals a first-use check feeds a plug-in and what its output shows.
// Plain functions over sample buffers.
#pragma once

#include <cstdint>

enum class TestSignal { kSilence, kImpulse, kNoise };

// Fills every channel with the signal; noise continues from *seed.
void FillSignal(TestSignal signal, float* const* channels, int channelCount, int frames,
                uint32_t* seed);

struct BlockMeasure {
    int notFinite = 0;  // NaN or infinite samples
    float peak = 0.0f;  // of the finite ones
};

BlockMeasure MeasureBlock(const float* const* channels, int channelCount, int frames);

// The level in decibels (full scale 1.0), for the words; -inf reads -999.
double Decibels(float peak);
