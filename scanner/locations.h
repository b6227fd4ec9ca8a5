// Where hosts look for plug-ins on Windows: the folders a scan given no path
// searches, for each format this scanner reads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "scanner/plugin_formats.h"

struct PluginLocation {
    std::wstring folder;
    std::string source;  // where it comes from: "%CommonProgramFiles%\VST3", "VST3_PATH", ...
    PluginFormat format = PluginFormat::kVst2;
    bool exists = false;
    int sameAs = -1;  // the earlier location that is the same folder, or -1
};

// A folder a registry value names for a format's plug-ins.
struct RegistryFolder {
    std::string source;   // where it was read: "HKCU\SOFTWARE\VST VSTPluginsPath"
    std::wstring folder;  // what it says; "" when absent
    PluginFormat format = PluginFormat::kVst2;
};

// What the locations are made of: the environment, and the registry values
// that name plug-in folders (VST 2's VSTPluginsPath).
struct LocationSources {
    std::function<std::wstring(const wchar_t* name)> environment;  // "" when unset
    std::vector<RegistryFolder> registry;
};

// The candidates in the order they are searched, before any look at the disk:
// VST 2 (the registry's, the standard folders with their (x86) twins, then
// VST_PATH), VST 3 (the standard folders, then VST3_PATH) and CLAP (the
// standard folders, then CLAP_PATH). A folder whose
// variable is unset is left out; ';' separates the folders of a *_PATH.
std::vector<PluginLocation> ListLocations(const LocationSources& sources);

// This process's environment and registry (both registry views of HKLM).
LocationSources SystemLocationSources();

// Looks at each folder: whether it is there, and whether it is a folder
// listed before (the same text in other case or spelling, or the same folder
// reached through a link).
void CheckLocations(std::vector<PluginLocation>* locations);

// The folders a scan searches: those there, each once.
std::vector<std::wstring> FoldersToSearch(const std::vector<PluginLocation>& locations);

// Location i as a line, without its line feed:
// "  VST 3  C:\...\VST3  (%CommonProgramFiles%\VST3): found".
std::string LocationLine(const std::vector<PluginLocation>& locations, size_t i);
