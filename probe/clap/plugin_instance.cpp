/*
 * Creates and ends CLAP plug-in instances with our host, charging each call to the names in an
 * InstanceCalls so a crash names which instance's step it was.
 */
#include "probe/clap/plugin_instance.h"

#include "foundation/text.h"
#include "probe/clap/clap_host.h"
#include "probe/clap/plugin_file_probe.h"
#include "probe/plugin_call.h"

using namespace clap;

void Destroy(const Plugin* plugin, const InstanceCalls& calls) {
    CallPlugin(calls.destroy, [&] { plugin->destroy(plugin); });
}

const Plugin* CreateInitialized(const PluginFactory* factory, const char* id,
                                const InstanceCalls& calls, CCountedStringW* why) {
    // Returns an instance only when init answered true and get_extension is code. A plug-in that
    // failed after init is destroyed here; one refused before init returns null without destroy.
    const Plugin* plugin = nullptr;
    CallPlugin(calls.create, [&] { plugin = factory->createPlugin(factory, ClapHost(), id); });
    if (!plugin) {
        *why = Format(L"The factory did not create the plug-in");
        return nullptr;
    }
    if (!ClapPluginUsableBeforeInit(plugin)) {
        *why = Format(L"create_plugin returned an invalid plug-in");
        return nullptr;
    }
    bool initialized = false;
    CallPlugin(calls.init, [&] { initialized = plugin->init(plugin); });
    if (!initialized) {
        *why = Format(L"The plug-in refused to initialize (its init returned false)");
    } else if (ClapPluginUsableAfterInit(plugin, why)) {
        return plugin;
    }
    Destroy(plugin, calls);
    return nullptr;
}
