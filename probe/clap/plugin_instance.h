// Making and ending a CLAP plug-in instance as a host does, for the
// first-use check and the deeper tests alike.
#pragma once

#include "foundation/counted_string.h"
#include "probe/clap/clap.h"

// The names a crash in making or ending an instance is charged to.
struct InstanceCalls {
    const char* create;
    const char* init;
    const char* destroy;
};

void Destroy(const clap::Plugin* plugin, const InstanceCalls& calls);

// A fresh plug-in from the factory, initialized as a host does (destroyed
// again when its init fails); null with the reason.
const clap::Plugin* CreateInitialized(const clap::PluginFactory* factory, const char* id,
                                      const InstanceCalls& calls, CCountedStringW* why);
