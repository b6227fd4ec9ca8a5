/*
 * Backs the CLAP stream tables with a byte vector: each class puts itself in its stream's ctx, and
 * its static callback casts ctx back to reach its bytes and read position.
 */
#include "probe/clap/memory_stream.h"

#include <cstring>

namespace {

// This is 256 MiB (256 << 20 bytes); Write refuses any write that would take the total past it.
constexpr uint64_t kMostStateBytes = 256u << 20;
constexpr int64_t kStreamError = -1;

}  // namespace

CMemoryOutputStream::CMemoryOutputStream() : stream_{this, Write} {}

int64_t CLAP_CALL CMemoryOutputStream::Write(const clap::OutputStream* stream, const void* buffer,
                                             uint64_t size) {
    auto* self = static_cast<CMemoryOutputStream*>(stream->ctx);
    // The check is written as size > room, so a huge size cannot overflow an addition; bytes_
    // never grows past the bound, so the subtraction cannot wrap.
    if (!buffer || size > kMostStateBytes - self->bytes_.size()) {
        return kStreamError;
    }
    const char* bytes = static_cast<const char*>(buffer);
    self->bytes_.insert(self->bytes_.end(), bytes, bytes + size);
    return static_cast<int64_t>(size);
}

CMemoryInputStream::CMemoryInputStream(const std::vector<char>& bytes, size_t mostPerRead)
    : stream_{this, Read}, bytes_(bytes), mostPerRead_(mostPerRead) {}

int64_t CLAP_CALL CMemoryInputStream::Read(const clap::InputStream* stream, void* buffer,
                                           uint64_t size) {
    auto* self = static_cast<CMemoryInputStream*>(stream->ctx);
    // read_ never passes bytes_.size(), so left cannot wrap. Example: with 10 bytes left, a
    // 64-byte request and mostPerRead 4, count is first 10 and then 4.
    const uint64_t left = self->bytes_.size() - self->read_;
    uint64_t count = size < left ? size : left;
    count = self->mostPerRead_ > 0 && self->mostPerRead_ < count ? self->mostPerRead_ : count;
    // A null buffer is an error only when there is something to copy; at the end, the call answers
    // 0 whatever the buffer is.
    if (count > 0 && !buffer) {
        return kStreamError;
    }
    if (count > 0) {
        memcpy(buffer, self->bytes_.data() + self->read_, static_cast<size_t>(count));
        self->read_ += static_cast<size_t>(count);
    }
    return static_cast<int64_t>(count);
}
