/*
 * Drains the calling thread's message queue without blocking, dispatching each message until none
 * remain.
 */
#include "channel/message_pump.h"

#include <windows.h>

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}
