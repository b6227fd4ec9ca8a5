/*
 * An in-memory IBStream: one byte vector with one position that read, write, seek and tell share.
 * Writes grow the vector up to a bound, and reads stop at its end and may be capped per call.
 * Seeks may go past the end; a read from there gives nothing, and a write from there fills the gap
 * with zeros.
 */
#include "probe/vst3/state_stream.h"

#include <cstring>

namespace {

using namespace vst3;

// Past this a write is an error: no real state comes near it.
constexpr size_t kMostStateBytes = 256u << 20;

bool SameId(const char* iid, const Uid& id) {
    return iid && memcmp(iid, id.bytes, sizeof(id.bytes)) == 0;
}

}  // namespace

tresult VST3_METHOD CStateStream::queryInterface(const char* iid, void** obj) {
    if (!obj) {
        return kInvalidArgument;
    }
    if (SameId(iid, kBStreamIid) || SameId(iid, kFUnknownIid)) {
        *obj = static_cast<IBStream*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult VST3_METHOD CStateStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytes < 0 || (numBytes > 0 && !buffer)) {
        return kInvalidArgument;
    }
    // The bytes left after the position (zero when a seek put it past the end), then clipped to
    // numBytes and to mostPerRead_ when that is set. Example: with 10 bytes, position 8 and
    // numBytes 4 the count is 2; with mostPerRead 1 it is 1.
    size_t count = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    count = static_cast<size_t>(numBytes) < count ? static_cast<size_t>(numBytes) : count;
    count = mostPerRead_ > 0 && mostPerRead_ < count ? mostPerRead_ : count;
    if (count > 0) {
        memcpy(buffer, bytes_.data() + position_, count);
        position_ += count;
    }
    if (numBytesRead) {
        *numBytesRead = static_cast<int32>(count);
    }
    // A read at the end still returns kResultOk; the reader learns of the end from a count of 0.
    return kResultOk;
}

tresult VST3_METHOD CStateStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    // The bound is checked against the end position before anything changes, so a write that is
    // too long leaves the stream as it was.
    if (numBytes < 0 || (numBytes > 0 && !buffer) ||
        position_ + static_cast<size_t>(numBytes) > kMostStateBytes) {
        return kInvalidArgument;
    }
    const size_t end = position_ + static_cast<size_t>(numBytes);
    // A write that starts after a seek past the end grows the vector, and resize fills the skipped
    // bytes with zeros.
    if (end > bytes_.size()) {
        bytes_.resize(end);
    }
    if (numBytes > 0) {
        memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(numBytes));
    }
    position_ = end;
    if (numBytesWritten) {
        *numBytesWritten = numBytes;
    }
    return kResultOk;
}

tresult VST3_METHOD CStateStream::seek(int64 position, int32 mode, int64* result) {
    // An unknown mode gives a base of -1, which is refused. Example: with 100 bytes, kSeekEnd and
    // -4 move the position to 96.
    int64 base = mode == kSeekSet       ? 0
                 : mode == kSeekCurrent ? static_cast<int64>(position_)
                 : mode == kSeekEnd     ? static_cast<int64>(bytes_.size())
                                        : -1;
    if (base < 0 || base + position < 0 || base + position > static_cast<int64>(kMostStateBytes)) {
        return kInvalidArgument;
    }
    position_ = static_cast<size_t>(base + position);
    if (result) {
        *result = static_cast<int64>(position_);
    }
    return kResultOk;
}

tresult VST3_METHOD CStateStream::tell(int64* position) {
    if (!position) {
        return kInvalidArgument;
    }
    *position = static_cast<int64>(position_);
    return kResultOk;
}
