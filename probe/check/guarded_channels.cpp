/*
 * Lays out each channel in its own allocation: its data pages followed by one page that cannot be
 * touched. It hands out channel arrays whose last sample sits right against that page, so a write
 * past a block crashes in the call that made it. It also supplies the canary pattern that marks
 * output samples never written.
 */
#include "probe/check/guarded_channels.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr uint32_t kCanaryBits = 0x7FC0C0DE;

size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

}  // namespace

CGuardedChannels::CGuardedChannels(int channels, int mostFrames, bool doubles) {
    const size_t page = PageSize();
    // With a 4096-byte page, 480 float frames are 1920 bytes, rounded up to one data page plus one
    // guard page.
    const size_t bytes = static_cast<size_t>(mostFrames > 0 ? mostFrames : 1) *
                         (doubles ? sizeof(double) : sizeof(float));
    dataBytes_ = (bytes + page - 1) / page * page;
    for (int c = 0; c < channels; ++c) {
        void* base =
            VirtualAlloc(nullptr, dataBytes_ + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old = 0;
        if (!base ||
            !VirtualProtect(static_cast<char*>(base) + dataBytes_, page, PAGE_NOACCESS, &old)) {
            if (base) {
                VirtualFree(base, 0, MEM_RELEASE);
            }
            break;  // fewer channels than asked: the caller sees Count()
        }
        pages_.push_back(base);
    }
    // One entry more than there are channels, left null, so each array handed out ends with a
    // null.
    placed_.assign(pages_.size() + 1, nullptr);
    placedDoubles_.assign(pages_.size() + 1, nullptr);
}

CGuardedChannels::~CGuardedChannels() {
    for (void* base : pages_) {
        VirtualFree(base, 0, MEM_RELEASE);
    }
}

float** CGuardedChannels::Place(int frames) {
    for (size_t c = 0; c < pages_.size(); ++c) {
        // frames must not exceed the mostFrames given at construction, or the pointer falls before
        // the allocation. The smaller frames is, the further into the data pages the channel
        // starts.
        placed_[c] = reinterpret_cast<float*>(static_cast<char*>(pages_[c]) + dataBytes_) - frames;
    }
    return placed_.data();
}

double** CGuardedChannels::PlaceDoubles(int frames) {
    for (size_t c = 0; c < pages_.size(); ++c) {
        placedDoubles_[c] =
            reinterpret_cast<double*>(static_cast<char*>(pages_[c]) + dataBytes_) - frames;
    }
    return placedDoubles_.data();
}

float Canary() {
    float value;
    memcpy(&value, &kCanaryBits, sizeof(value));
    return value;
}

// Compared by bits, so only the exact pattern FillCanary wrote matches.
bool IsCanary(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits == kCanaryBits;
}

void FillCanary(float* const* channels, int count, int frames) {
    const float canary = Canary();
    for (int c = 0; c < count; ++c) {
        for (int i = 0; i < frames; ++i) {
            channels[c][i] = canary;
        }
    }
}
