// Calls a function under a frame-based structured-exception handler that
// handles every exception the called code did not handle itself, the way
// __try/__except(EXCEPTION_EXECUTE_HANDLER) would; GCC has neither.
//
// Being frame-based, the guard is asked last: handlers that the called code
// registered on deeper frames see the exception first and may handle it.
#pragma once

#include <cstdint>

extern "C" {
using GuardedFunction = void (*)(void* context);

// Returns 0 when fn returned, 1 when an exception ended it. Every frame
// between the guard and the fault is unwound; execution goes on after the call.
int32_t CallWithSehGuard(GuardedFunction fn, void* context);
}
