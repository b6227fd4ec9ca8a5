// The buffer plug-ins write their texts into. It ends right where an
// inaccessible page begins: a plug-in that writes past it faults at once (a
// crash with its dump) instead of quietly overwriting the server's own state.
#pragma once

#include <cstddef>

class CGuardedTextBuffer {
  public:
    explicit CGuardedTextBuffer(size_t size);
    ~CGuardedTextBuffer();
    CGuardedTextBuffer(const CGuardedTextBuffer&) = delete;
    CGuardedTextBuffer& operator=(const CGuardedTextBuffer&) = delete;

    // The buffer, zeroed, ready for the plug-in.
    char* Clear();
    size_t Size() const { return size_; }

  private:
    void* pages_ = nullptr;  // committed pages and the guard page behind them
    char* data_ = nullptr;
    size_t size_;
};
