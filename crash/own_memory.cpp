/*
 * Reads this process's own memory only where VirtualQuery says it is committed and readable, and
 * hands out crash-time memory from fresh pages that CDumpArena reserves and commits itself.
 */
#include "crash/own_memory.h"

#include <cstring>

namespace {

bool IsReadable(const MEMORY_BASIC_INFORMATION& region) {
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // A guard page is excluded because reading it raises an exception, and a no-access page has no
    // readable bytes.
    return region.State == MEM_COMMIT && (region.Protect & kReadable) != 0 &&
           (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

}  // namespace

size_t ReadableLength(const void* address, size_t limit) {
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    size_t length = 0;
    while (length < limit) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<const void*>(start + length), &region, sizeof(region)) !=
                sizeof(region) ||
            !IsReadable(region)) {
            break;
        }
        const ULONG_PTR regionEnd =
            reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize;
        // A region ending at or before the current point would give no progress, so the walk stops
        // there.
        if (regionEnd <= start + length) {
            break;
        }
        // Measured from the start address: a start of 0x1080 in a region ending at 0x3000 gives
        // 0x1F80, which a limit of 0x100 cuts to 0x100.
        length = regionEnd - start;
    }
    return length < limit ? length : limit;
}

bool CopyOwnMemory(void* to, const void* from, size_t size) {
    if (ReadableLength(from, size) != size) {
        return false;
    }
    memcpy(to, from, size);
    return true;
}

CDumpArena::CDumpArena(size_t capacity) {
    base_ = static_cast<BYTE*>(
        VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    // When the pages cannot be had, the capacity is zero and every Take returns null.
    capacity_ = base_ ? capacity : 0;
}

CDumpArena::~CDumpArena() {
    if (base_) {
        VirtualFree(base_, 0, MEM_RELEASE);
    }
}

void* CDumpArena::Take(size_t size, size_t alignment) {
    // Alignment must be a power of two: used 20 with alignment 16 gives a start of 32.
    const size_t start = (used_ + alignment - 1) & ~(alignment - 1);
    // Compared this way so that no sum can overflow.
    if (start > capacity_ || capacity_ - start < size) {
        return nullptr;
    }
    used_ = start + size;
    return base_ + start;  // fresh pages are zero, and nothing is handed out twice
}
