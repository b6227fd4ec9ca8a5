/*
 * Splits pipe bytes at line feeds. Feed adds bytes to the partial line and switches to only
 * counting them once the line passes the limit. EndLine turns each finished line into a queued
 * request, which Next hands out in order, and Finish closes an unterminated tail.
 */
#include "server/request_framer.h"

#include <cstring>

void CRequestFramer::EndLine(size_t length) {
    FramedRequest request;
    request.length = length;
    // An over-long request keeps only its total length; its text stays empty.
    if (length > limit_) {
        request.tooLong = true;
    } else {
        // Windows file names cannot hold a CR, so one before the LF is line end.
        if (!partial_.empty() && partial_.back() == '\r') {
            partial_.pop_back();
        }
        request.text.assign(partial_.c_str());  // a zero byte ends the text
    }
    partial_.clear();
    discarding_ = false;
    discarded_ = 0;
    ready_.push_back(std::move(request));
}

void CRequestFramer::Feed(const char* data, size_t count) {
    while (count > 0) {
        const char* feed = static_cast<const char*>(std::memchr(data, '\n', count));
        size_t take = feed ? static_cast<size_t>(feed - data) : count;
        if (discarding_) {
            discarded_ += take;
        } else {
            partial_.append(data, take);
            // The check runs after every chunk, so at most one chunk's bytes sit beyond the limit
            // before they are dropped.
            if (partial_.size() > limit_) {
                // Too long already: stop keeping its bytes, only count them.
                discarding_ = true;
                discarded_ = partial_.size();
                partial_.clear();
            }
        }
        if (!feed) {
            return;
        }
        EndLine(discarding_ ? discarded_ : partial_.size());
        data = feed + 1;
        // Also skips the line feed itself, which is not counted in the line's length.
        count -= take + 1;
    }
}

bool CRequestFramer::Next(FramedRequest* request) {
    if (ready_.empty()) {
        return false;
    }
    *request = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

bool CRequestFramer::Finish(FramedRequest* request) {
    if (discarding_ || !partial_.empty()) {
        EndLine(discarding_ ? discarded_ : partial_.size());
    }
    return Next(request);
}
