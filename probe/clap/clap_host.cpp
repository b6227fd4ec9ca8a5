/*
 * Builds the one host that every CLAP plug-in is given: a fixed Host whose get_extension hands out
 * the log, thread-check, params, state and latency tables listed in kOffered, matched by exact id.
 * Each callback first names itself with SetPluginHostCall, so a crash inside it is tied to that
 * host call. The params, state and latency calls are also checked with NoteHostCall against the
 * thread they may come from. The callbacks ignore the host pointer, so their shared state is kept
 * per server: g_active is moved by NoteClapActivated and judges calls made while active, and
 * g_callbackRequested holds a request_callback until TakeCallbackRequest takes it.
 */
#include "probe/clap/clap_host.h"

#include <atomic>
#include <cstring>

#include "channel/message_channel.h"
#include "crash/plugin_step.h"
#include "foundation/text.h"
#include "probe/check/host_contract.h"
#include "probe/memory_check.h"

namespace {

std::atomic<bool> g_callbackRequested{false};
std::atomic<int> g_active{0};         // instances activated and not yet deactivated
std::atomic<int> g_logLines{0};       // of the plug-ins' own, in this server's life
constexpr int kMostLogLines = 200;    // a plug-in that logs every block says it all by then
constexpr size_t kMostLogText = 512;  // of each line

// A text the plug-in gave, bounded, for the log.
CCountedStringW PluginText(const char* text, size_t room) {
    // The copy is bounded by the smaller of room and this 512-byte buffer; cut is not read here,
    // so a shortened line is logged with no mark.
    char copy[kMostLogText];
    bool cut = false;
    if (!CopyPluginText(text, copy, room < sizeof(copy) ? room : sizeof(copy), &cut)) {
        return Format(L"(unreadable)");
    }
    return Widen(copy);
}

void CLAP_CALL Log(const clap::Host*, int32_t severity, const char* message) {
    SetPluginHostCall("clap_host_log.log");
    // Messages below warning severity are dropped without being counted; fetch_add returns the
    // count from before this message, so only the first kMostLogLines messages at or above warning
    // are logged, and the count never falls back.
    if (severity < clap::kLogWarning || g_logLines.fetch_add(1) >= kMostLogLines) {
        return;
    }
    LogInfo(severity == clap::kLogHostMisbehaving ? L"Plug-in says the host misbehaved: %s\n"
                                                  : L"Plug-in log: %s\n",
            PluginText(message, kMostLogText).Get());
}

bool CLAP_CALL IsMainThread(const clap::Host*) {
    return OnHostMainThread();
}

bool CLAP_CALL IsAudioThread(const clap::Host*) {
    return OnAudioThread();
}

void CLAP_CALL Rescan(const clap::Host*, uint32_t flags) {
    SetPluginHostCall("clap_host_params.rescan");
    NoteHostCall("clap_host_params.rescan", HostCallRule::kMainThread);
    // Only the all-flag depends on state: a full rescan asked while any instance is active is
    // noted as a call in the wrong state, while other flags are checked only for their thread.
    if ((flags & clap::kParamRescanAll) && g_active.load() > 0) {
        NoteHostCallInWrongState("clap_host_params.rescan (all)", "while it was active");
    }
}

void CLAP_CALL Clear(const clap::Host*, uint32_t, uint32_t) {
    SetPluginHostCall("clap_host_params.clear");
    NoteHostCall("clap_host_params.clear", HostCallRule::kMainThread);
}

// A flush may come from any thread except the audio thread, a looser rule than the other params
// calls.
void CLAP_CALL RequestFlush(const clap::Host*) {
    SetPluginHostCall("clap_host_params.request_flush");
    NoteHostCall("clap_host_params.request_flush", HostCallRule::kNotAudioThread);
}

void CLAP_CALL MarkDirty(const clap::Host*) {
    SetPluginHostCall("clap_host_state.mark_dirty");
    NoteHostCall("clap_host_state.mark_dirty", HostCallRule::kMainThread);
}

void CLAP_CALL LatencyChanged(const clap::Host*) {
    SetPluginHostCall("clap_host_latency.changed");
    NoteHostCall("clap_host_latency.changed", HostCallRule::kMainThread);
    // Any instance counted as active makes a latency change a call in the wrong state.
    if (g_active.load() > 0) {
        NoteHostCallInWrongState("clap_host_latency.changed", "while it was active");
    }
}

const clap::HostLog kLog = {Log};
const clap::HostThreadCheck kThreadCheck = {IsMainThread, IsAudioThread};
const clap::HostParams kParams = {Rescan, Clear, RequestFlush};
const clap::HostState kState = {MarkDirty};
const clap::HostLatency kLatency = {LatencyChanged};

struct Offered {
    const char* id;
    const void* extension;
};
// Any id that is not in this list gets null from get_extension.
const Offered kOffered[] = {
    {clap::kLogId, &kLog},     {clap::kThreadCheckId, &kThreadCheck}, {clap::kParamsId, &kParams},
    {clap::kStateId, &kState}, {clap::kLatencyId, &kLatency},
};

const void* CLAP_CALL GetExtension(const clap::Host*, const char* id) {
    SetPluginHostCall("clap_host.get_extension");
    char name[128];
    bool cut = false;
    // The id is copied into a 128-byte buffer before it is used; if the copy fails, it is logged
    // as unreadable and answered with null.
    if (!CopyPluginText(id, name, sizeof(name), &cut)) {
        LogInfo(L"Host extension asked for: (unreadable)\n");
        return nullptr;
    }
    LogInfo(L"Host extension asked for: %s\n", Widen(name).Get());
    for (const Offered& offered : kOffered) {
        // A cut copy is logged but never matched, since its shortened text could equal an offered
        // id that the whole id does not.
        if (!cut && strcmp(name, offered.id) == 0) {
            return offered.extension;
        }
    }
    return nullptr;
}

void CLAP_CALL RequestRestart(const clap::Host*) {
    SetPluginHostCall("clap_host.request_restart");
    LogInfo(L"Host asked to restart the plug-in\n");
}

void CLAP_CALL RequestProcess(const clap::Host*) {
    SetPluginHostCall("clap_host.request_process");
    LogInfo(L"Host asked to process\n");
}

void CLAP_CALL RequestCallback(const clap::Host*) {
    SetPluginHostCall("clap_host.request_callback");
    LogInfo(L"Host asked for a main-thread callback\n");
    g_callbackRequested = true;
}

// A single shared host with null hostData and an empty url; the same pointer is returned for every
// plug-in and every instance.
const clap::Host kHost = {
    clap::kHostVersion, nullptr,        "Vessimar Scan Server", "Vessimar",      "", "1.0.0",
    GetExtension,       RequestRestart, RequestProcess,         RequestCallback,
};

}  // namespace

const clap::Host* ClapHost() {
    return &kHost;
}

// exchange reads and clears in one step, so a request set between a read and a clear cannot be
// lost, and two requests made before one take are served once.
bool TakeCallbackRequest() {
    return g_callbackRequested.exchange(false);
}

// Call it with true only after an activate that answered true, and with false after that
// instance's deactivate, or the rescan and latency checks judge later calls by a wrong count.
void NoteClapActivated(bool active) {
    g_active.fetch_add(active ? 1 : -1);
}
