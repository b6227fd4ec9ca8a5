#include "crash/plugin_step.h"

namespace {

const char* volatile g_step = nullptr;
const char* volatile g_hostCall = nullptr;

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

void CopyPluginStep(wire::CrashNote* note) {
    CopyCut(note->step, wire::kCrashNoteStepRoom, g_step);
    CopyCut(note->lastHostCall, wire::kCrashNoteStepRoom, g_hostCall);
}
