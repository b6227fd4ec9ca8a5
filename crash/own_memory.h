// Reading this process's own memory from the crash path without faulting:
// whatever a plug-in left behind (a freed image, a page it protected, a list
// it was changing) is looked at only where the system says it is readable.
#pragma once

#include <windows.h>

#include <cstddef>

// How many bytes from address on are committed, readable and no guard page,
// up to limit.
size_t ReadableLength(const void* address, size_t limit);

// Copies size bytes when all of them are readable; false otherwise.
bool CopyOwnMemory(void* to, const void* from, size_t size);

// Memory for the crash path that comes from no heap a plug-in may have
// damaged: pages of its own, bump-allocated, freed as a whole.
class CDumpArena {
  public:
    explicit CDumpArena(size_t capacity);
    ~CDumpArena();
    CDumpArena(const CDumpArena&) = delete;
    CDumpArena& operator=(const CDumpArena&) = delete;

    // Zeroed bytes, aligned; null once the arena is full.
    void* Take(size_t size, size_t alignment = 16);

    template <typename T>
    T* TakeArray(size_t count) {
        return static_cast<T*>(Take(sizeof(T) * count, alignof(T) < 16 ? 16 : alignof(T)));
    }

  private:
    BYTE* base_ = nullptr;
    size_t capacity_ = 0;
    size_t used_ = 0;
};
