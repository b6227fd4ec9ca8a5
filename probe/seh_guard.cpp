#include "probe/seh_guard.h"

#include <windows.h>

extern "C" {

#if defined(_WIN64)

extern char vsm_guard_recovery[];

EXCEPTION_DISPOSITION vsm_guard_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                        DISPATCHER_CONTEXT* dispatcher) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
        return ExceptionContinueSearch;
    }
    RtlUnwindEx(frame, vsm_guard_recovery, record, reinterpret_cast<void*>(1), context,
                dispatcher->HistoryTable);
    return ExceptionContinueSearch;  // not reached: the unwind resumes at the recovery point
}

#else

void vsm_unwind_to(void* frame, EXCEPTION_RECORD* record);
[[noreturn]] void vsm_resume_guard(void* frame);

EXCEPTION_DISPOSITION __cdecl vsm_guard_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT*,
                                                void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
        return ExceptionContinueSearch;
    }
    // Let the frames between the fault and the guard clean up, then go on
    // in the guard's frame.
    vsm_unwind_to(frame, record);
    vsm_resume_guard(frame);
}

#endif
}
