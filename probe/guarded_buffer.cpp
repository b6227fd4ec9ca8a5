/*
 * Reserves whole pages plus one more, makes the last page no-access, and places the text so it
 * ends exactly where that page begins. When the pages cannot be had or protected, plain heap
 * memory is used instead. pages_ tells the destructor which of the two to free.
 */
#include "probe/guarded_buffer.h"

#include <windows.h>

#include <cstring>

namespace {

size_t PageSize() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
}

}  // namespace

CGuardedTextBuffer::CGuardedTextBuffer(size_t size) : size_(size) {
    const size_t page = PageSize();
    // Rounded up to whole pages. For example, size 5000 with 4096-byte pages gives 8192, so the
    // guard starts at 8192 and data_ at 3192.
    const size_t usable = (size + page - 1) / page * page;
    pages_ = VirtualAlloc(nullptr, usable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD previous = 0;
    if (pages_ &&
        VirtualProtect(static_cast<char*>(pages_) + usable, page, PAGE_NOACCESS, &previous)) {
        data_ = static_cast<char*>(pages_) + usable - size;
        return;
    }
    // Without the guard the scan still works; an overrun is only not caught.
    if (pages_) {
        VirtualFree(pages_, 0, MEM_RELEASE);
        pages_ = nullptr;
    }
    data_ = new char[size];
}

CGuardedTextBuffer::~CGuardedTextBuffer() {
    if (pages_) {
        VirtualFree(pages_, 0, MEM_RELEASE);
    } else {
        delete[] data_;
    }
}

char* CGuardedTextBuffer::Clear() {
    memset(data_, 0, size_);
    return data_;
}
