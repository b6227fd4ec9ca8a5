/*
 * Asks VirtualQuery about the regions a span covers instead of reading them. A plug-in's
 * NUL-terminated text is then copied byte by byte, and the query is repeated each time the copy
 * crosses onto a new page.
 */
#include "probe/memory_check.h"

bool IsMemory(const void* address, size_t size, DWORD protections) {
    const char* p = static_cast<const char*>(address);
    const char* end = p + size;
    // A null start, or a span that wraps past the top of the address space, is refused.
    if (!p || end < p) {
        return false;
    }
    while (p < end) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(p, &info, sizeof(info)) || info.State != MEM_COMMIT ||
            (info.Protect & PAGE_GUARD) || !(info.Protect & protections)) {
            return false;
        }
        // Jumps to the end of the region holding p, so a span over two regions of the same rights
        // costs two queries, not one per page.
        p = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}

bool CopyPluginText(const char* text, char* out, size_t room, bool* cut) {
    *cut = false;
    if (room == 0) {
        return false;
    }
    out[0] = 0;
    if (!text || !IsMemory(text, 1, kReadable)) {
        return false;
    }
    const uintptr_t kPage = 4096;
    size_t n = 0;
    *cut = true;  // until its terminator is seen
    for (; n + 1 < room; ++n) {
        // Each new page is asked about before it is read.
        if (n > 0 && (reinterpret_cast<uintptr_t>(text + n) % kPage) == 0 &&
            !IsMemory(text + n, 1, kReadable)) {
            break;
        }
        if (text[n] == 0) {
            *cut = false;
            break;
        }
        out[n] = text[n];
    }
    out[n] = 0;
    return true;
}
