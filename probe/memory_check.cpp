#include "probe/memory_check.h"

bool IsMemory(const void* address, size_t size, DWORD protections) {
    const char* p = static_cast<const char*>(address);
    const char* end = p + size;
    if (!p || end < p) {
        return false;
    }
    while (p < end) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(p, &info, sizeof(info)) || info.State != MEM_COMMIT ||
            (info.Protect & PAGE_GUARD) || !(info.Protect & protections)) {
            return false;
        }
        p = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}
