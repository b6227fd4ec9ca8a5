#pragma once

// Takes every pending window message off the thread's queue and dispatches
// it, so the splash stays responsive between and during scans.
void PumpMessages();
