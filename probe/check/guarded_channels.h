// Audio channels for the deeper check's blocks, each block ending right where
// an inaccessible page begins: a plug-in that writes past the block faults
// at once, in the call that did it, instead of corrupting memory a later
// call would be blamed for. Outputs are filled with a canary before a call,
// so samples the plug-in never wrote are seen for what they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CGuardedChannels {
  public:
    // Room for mostFrames samples of 32 bits a channel, or of 64 with doubles.
    CGuardedChannels(int channels, int mostFrames, bool doubles = false);
    ~CGuardedChannels();
    CGuardedChannels(const CGuardedChannels&) = delete;
    CGuardedChannels& operator=(const CGuardedChannels&) = delete;

    // The channels for a block of frames (at most mostFrames), each ending
    // at its guard page; a null after the last, never an empty list.
    float** Place(int frames);
    double** PlaceDoubles(int frames);  // only with doubles
    int Count() const { return static_cast<int>(pages_.size()); }

  private:
    std::vector<void*> pages_;
    std::vector<float*> placed_;
    std::vector<double*> placedDoubles_;
    size_t dataBytes_ = 0;
};

// A quiet NaN with a payload of its own: no plug-in writes it by chance.
float Canary();
bool IsCanary(float value);
void FillCanary(float* const* channels, int count, int frames);
