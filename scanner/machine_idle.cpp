/*
 * Measures how much of all cores' time went idle between looks, using GetSystemTimes. The
 * constructor records the first totals, and each ShareSinceLastLook divides the growth in idle
 * time by the growth in total time, then stores the new totals as the next baseline.
 */
#include "scanner/machine_idle.h"

#include <windows.h>

namespace {

uint64_t Ticks(const FILETIME& time) {
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Idle and all time of every core so far; the kernel time includes the idle.
bool SystemTimes(uint64_t* idle, uint64_t* total) {
    FILETIME idleTime, kernelTime, userTime;
    if (!GetSystemTimes(&idleTime, &kernelTime, &userTime)) {
        return false;
    }
    *idle = Ticks(idleTime);
    *total = Ticks(kernelTime) + Ticks(userTime);
    return true;
}

}  // namespace

CMachineIdle::CMachineIdle() {
    SystemTimes(&idle_, &total_);
}

double CMachineIdle::ShareSinceLastLook() {
    uint64_t idle = 0, total = 0;
    if (!SystemTimes(&idle, &total)) {
        return 0;
    }
    // With no time passed, or counters that went backwards, the share is 0. Otherwise, idle
    // growing by 300 while the total grows by 1000 gives 0.3.
    double share =
        total > total_ && idle >= idle_ ? double(idle - idle_) / double(total - total_) : 0.0;
    idle_ = idle;
    total_ = total;
    return share;
}
