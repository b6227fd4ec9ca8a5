// The streams a CLAP plug-in saves its state into and loads it from, kept
// in memory: what a host does with a project's copy of a plug-in's state.
#pragma once

#include <vector>

#include "probe/clap/clap.h"

// Takes every byte written, up to a bound no real state comes near (past
// it a write is an error).
class CMemoryOutputStream {
  public:
    CMemoryOutputStream();
    CMemoryOutputStream(const CMemoryOutputStream&) = delete;
    CMemoryOutputStream& operator=(const CMemoryOutputStream&) = delete;

    const clap::OutputStream* Stream() const { return &stream_; }
    const std::vector<char>& Bytes() const { return bytes_; }

  private:
    static int64_t CLAP_CALL Write(const clap::OutputStream* stream, const void* buffer,
                                   uint64_t size);

    clap::OutputStream stream_;
    std::vector<char> bytes_;
};

// Gives the bytes, as many as asked for at a time (at most mostPerRead when
// set, as a host's file or network stream may), then 0 at their end.
class CMemoryInputStream {
  public:
    explicit CMemoryInputStream(const std::vector<char>& bytes, size_t mostPerRead = 0);
    CMemoryInputStream(const CMemoryInputStream&) = delete;
    CMemoryInputStream& operator=(const CMemoryInputStream&) = delete;

    const clap::InputStream* Stream() const { return &stream_; }

  private:
    static int64_t CLAP_CALL Read(const clap::InputStream* stream, void* buffer, uint64_t size);

    clap::InputStream stream_;
    const std::vector<char>& bytes_;
    size_t read_ = 0;
    size_t mostPerRead_;
};
