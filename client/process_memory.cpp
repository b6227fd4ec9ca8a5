/*
 * Reports a process's memory in megabytes from the counters GetProcessMemoryInfo fills, leaving
 * zeros wherever that call fails. MemoryOf asks once and, where private usage reads zero, adds it
 * up itself by walking the address space. HeldMemoryMb makes only the single counter call and
 * falls back to the working set. CommitOf reads the pagefile counters, which are the process's
 * commit charge now and at its peak.
 */
#include "client/process_memory.h"

#include <psapi.h>

namespace {

constexpr double kMb = 1024.0 * 1024.0;

// Committed private memory, region by region: Wine leaves the counters'
// PrivateUsage at 0, so it is counted here the way Windows counts it.
double CommittedPrivateMb(HANDLE process) {
    MEMORY_BASIC_INFORMATION region;
    const char* at = nullptr;
    double bytes = 0;
    // The walk starts at address null and steps from region to region. It ends once VirtualQueryEx
    // stops filling a whole structure, which happens past the last region.
    while (VirtualQueryEx(process, at, &region, sizeof(region)) == sizeof(region)) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            bytes += double(region.RegionSize);
        }
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        // A base plus size that wraps around, or that does not move forward, stops the walk
        // instead of looping forever.
        if (next <= at) {
            break;
        }
        at = next;
    }
    return bytes / kMb;
}

// The system's counters alone; privateMb is 0 where the system does not count it.
ProcessMemory CountersOf(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    ProcessMemory memory;
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters))) {
        memory.workingSetMb = double(counters.WorkingSetSize) / kMb;
        memory.privateMb = double(counters.PrivateUsage) / kMb;
    }
    return memory;
}

}  // namespace

ProcessMemory MemoryOf(HANDLE process) {
    ProcessMemory memory = CountersOf(process);
    if (memory.privateMb == 0) {
        memory.privateMb = CommittedPrivateMb(process);
    }
    return memory;
}

double HeldMemoryMb(HANDLE process) {
    ProcessMemory memory = CountersOf(process);
    // There is no region walk here, so the working set stands in wherever PrivateUsage reads zero.
    return memory.privateMb != 0 ? memory.privateMb : memory.workingSetMb;
}

CommitCharge CommitOf(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    CommitCharge charge;
    if (GetProcessMemoryInfo(process, &counters, sizeof(counters))) {
        charge.nowMb = double(counters.PagefileUsage) / kMb;
        charge.peakMb = double(counters.PeakPagefileUsage) / kMb;
    }
    return charge;
}
