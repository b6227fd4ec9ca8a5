// What a CLAP first-use check needs to ask a plug-in safely: an extension
// by its id, whether the functions it holds are code, and room for what the
// plug-in writes that ends at an inaccessible page.
#pragma once

#include "probe/clap/clap.h"
#include "probe/guarded_buffer.h"
#include "probe/memory_check.h"
#include "probe/plugin_call.h"

// The extension as the plug-in gives it; null when it has none or what it
// gave cannot be read.
template <typename Extension>
const Extension* PluginExtension(const clap::Plugin* plugin, const char* id) {
    const void* given = nullptr;
    CallPlugin("get_extension", [&] { given = plugin->getExtension(plugin, id); });
    auto extension = static_cast<const Extension*>(given);
    return extension && IsMemory(extension, sizeof(Extension), kReadable) ? extension : nullptr;
}

// Whether each of these function pointers is code that may be called.
template <typename... Functions>
bool AreCode(Functions... functions) {
    return (IsMemory(reinterpret_cast<const void*>(functions), 1, kExecutable) && ...);
}

// Room for one T the plug-in fills, zeroed; a plug-in that writes past it
// faults at once instead of overwriting the server's own memory.
template <typename T>
T* GuardedRoom() {
    static CGuardedTextBuffer room(sizeof(T));
    return reinterpret_cast<T*>(room.Clear());
}
