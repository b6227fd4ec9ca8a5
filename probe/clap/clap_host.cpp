#include "probe/clap/clap_host.h"

#include <atomic>

#include "channel/message_channel.h"
#include "crash/plugin_step.h"
#include "foundation/text.h"
#include "probe/memory_check.h"

namespace {

std::atomic<bool> g_callbackRequested{false};

// An extension's id as the plug-in gave it, bounded, for the log.
CCountedStringW ExtensionName(const char* id) {
    char text[128];
    bool cut = false;
    if (!CopyPluginText(id, text, sizeof(text), &cut)) {
        return Format(L"(unreadable)");
    }
    return Widen(text);
}

const void* CLAP_CALL GetExtension(const clap::Host*, const char* id) {
    SetPluginHostCall("clap_host.get_extension");
    LogInfo(L"Host extension asked for: %s\n", ExtensionName(id).Get());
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

const clap::Host kHost = {
    clap::kHostVersion, nullptr,        "Vessimar Scan Server", "Vessimar",      "", "1.0.0",
    GetExtension,       RequestRestart, RequestProcess,         RequestCallback,
};

}  // namespace

const clap::Host* ClapHost() {
    return &kHost;
}

bool TakeCallbackRequest() {
    return g_callbackRequested.exchange(false);
}
