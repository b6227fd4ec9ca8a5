// One entry of a file's list of the plug-ins inside it (a VST 3 module's
// audio classes, a CLAP file's plug-ins): the id a later request names it
// by, and its name.
#pragma once

#include <cwchar>

#include "foundation/counted_string.h"
#include "foundation/vector.h"

class CListedPlugin {
  public:
    CCountedStringW id;
    CCountedStringW name;
};

using CListedPluginVector = CVector<CListedPlugin*, SOwnedPtr, CListedPlugin*>;

inline bool ListsId(const CListedPluginVector& plugins, const CCountedStringW& id) {
    for (int i = 0; i < plugins.Count(); ++i) {
        if (wcscmp(plugins[i]->id.Get(), id.Get()) == 0) {
            return true;
        }
    }
    return false;
}
