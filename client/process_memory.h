// How much memory a process holds: what a server has kept of the plug-ins it
// has scanned.
#pragma once

#include <windows.h>

struct ProcessMemory {
    double workingSetMb = 0;
    double privateMb = 0;  // committed private memory, as Task Manager counts it
};

// Zeros when the process cannot be asked (no PROCESS_QUERY_INFORMATION).
ProcessMemory MemoryOf(HANDLE process);

// The one figure of the two that one system call gives: committed private
// memory where the system counts it, the working set where it does not
// (Wine). Zero when the process cannot be asked.
double HeldMemoryMb(HANDLE process);

// What the process has committed (the system's commit charge for it), now
// and at its most; what a memory limit is held to. Zeros when it cannot be
// asked.
struct CommitCharge {
    double nowMb = 0;
    double peakMb = 0;
};
CommitCharge CommitOf(HANDLE process);
