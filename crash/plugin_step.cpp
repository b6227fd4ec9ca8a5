#include "crash/plugin_step.h"

namespace {

const char* volatile g_step = nullptr;
const char* volatile g_hostCall = nullptr;
// Both as the fault found them: the scan thread may go on while the dump is
// written (a faulting thread it waits for can end before the dump does).
const char* volatile g_frozenStep = nullptr;
const char* volatile g_frozenHostCall = nullptr;
volatile bool g_frozen = false;
const wchar_t* volatile g_deniedWrite = nullptr;

void CopyCut(char* out, size_t room, const char* text) {
    size_t i = 0;
    for (; text && text[i] && i + 1 < room; ++i) {
        out[i] = text[i];
    }
    out[i] = 0;
}

}  // namespace

void SetPluginStep(const char* step) {
    g_step = step;
    g_hostCall = nullptr;
}

void SetPluginHostCall(const char* call) {
    g_hostCall = call;
}

void SetPluginDeniedWrite(const wchar_t* path) {
    g_deniedWrite = path;
}

void FreezePluginStep() {
    g_frozenStep = g_step;
    g_frozenHostCall = g_hostCall;
    g_frozen = true;
}

void CopyPluginStep(wire::CrashNote* note) {
    CopyCut(note->step, wire::kCrashNoteStepRoom, g_frozen ? g_frozenStep : g_step);
    CopyCut(note->lastHostCall, wire::kCrashNoteStepRoom, g_frozen ? g_frozenHostCall : g_hostCall);
    const wchar_t* denied = g_deniedWrite;
    size_t i = 0;
    for (; denied && denied[i] && i + 1 < wire::kCrashNoteTextRoom; ++i) {
        note->deniedWrite[i] = denied[i];
    }
    note->deniedWrite[i] = 0;
}
