// How much of the machine stood idle: the share of all cores' time since the
// last look that no process used.
#pragma once

#include <cstdint>

class CMachineIdle {
  public:
    CMachineIdle();
    // The idle share since the last call (or since construction), 0 to 1;
    // 0 when the system does not say.
    double ShareSinceLastLook();

  private:
    uint64_t idle_ = 0;
    uint64_t total_ = 0;
};
