// The stream a VST 3 plug-in writes its state into and reads it back from,
// kept in memory: what a host does with a project's copy of a plug-in's
// state. One object of the check's, never freed by the plug-in's releases.
#pragma once

#include <vector>

#include "probe/vst3/vst3.h"

class CStateStream final : public vst3::IBStream {
  public:
    CStateStream() = default;
    // A stream to read from, holding these bytes, at their start; a read
    // gives at most mostPerRead of them when set, as a host's file or
    // network stream may.
    explicit CStateStream(const std::vector<char>& bytes, size_t mostPerRead = 0)
        : bytes_(bytes), mostPerRead_(mostPerRead) {}
    CStateStream(const CStateStream&) = delete;
    CStateStream& operator=(const CStateStream&) = delete;

    const std::vector<char>& Bytes() const { return bytes_; }
    // Back to the start, for the next reader.
    void Rewind() { position_ = 0; }

    vst3::tresult VST3_METHOD queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_METHOD addRef() override { return 1; }
    vst3::uint32 VST3_METHOD release() override { return 1; }
    vst3::tresult VST3_METHOD read(void* buffer, vst3::int32 numBytes,
                                   vst3::int32* numBytesRead) override;
    vst3::tresult VST3_METHOD write(void* buffer, vst3::int32 numBytes,
                                    vst3::int32* numBytesWritten) override;
    vst3::tresult VST3_METHOD seek(vst3::int64 position, vst3::int32 mode,
                                   vst3::int64* result) override;
    vst3::tresult VST3_METHOD tell(vst3::int64* position) override;

  private:
    std::vector<char> bytes_;
    size_t position_ = 0;
    size_t mostPerRead_ = 0;
};
