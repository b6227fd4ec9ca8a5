// Splits the bytes of the input pipe into request lines. Bytes after a line
// feed wait for the next request; a line longer than the limit is rejected as
// a whole instead of being split into pieces that would each look like a path.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

// Far above the longest Windows path in UTF-8 (32767 units, 3 bytes each)
// plus a shell identifier.
constexpr size_t kMaxRequestBytes = 256 * 1024;

struct FramedRequest {
    std::string text;  // up to the first zero byte, without the line end
    bool tooLong = false;
    size_t length = 0;  // bytes of the whole line, line feed excluded
};

class CRequestFramer {
  public:
    explicit CRequestFramer(size_t maxLineBytes = kMaxRequestBytes) : limit_(maxLineBytes) {}

    void Feed(const char* data, size_t count);
    // The next complete line, in order; false when more input is needed.
    bool Next(FramedRequest* request);
    // At the end of input: the unterminated last line, if any.
    bool Finish(FramedRequest* request);

  private:
    void EndLine(size_t length);

    std::deque<FramedRequest> ready_;
    std::string partial_;
    size_t limit_;
    bool discarding_ = false;  // inside an over-long line, waiting for its end
    size_t discarded_ = 0;
};
