/*
 * The guard frame's handler hands an exception's first dispatch to CrashFilter, then lets the
 * search go on outward.
 */
#include "probe/plugin_call.h"

#include <windows.h>

#include "crash/crash_filter.h"

extern "C" EXCEPTION_DISPOSITION __cdecl vsm_crash_guard_handler(EXCEPTION_RECORD* record, void*,
                                                                 CONTEXT* context, void*) {
    // Unwind passes are skipped, so the filter sees each exception only once.
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
        return ExceptionContinueSearch;
    }
    EXCEPTION_POINTERS pointers = {record, context};
    CrashFilter(&pointers);  // returns only where no dump can be written
    return ExceptionContinueSearch;
}
