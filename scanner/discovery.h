// Turns the command line's paths into the plug-ins to scan: VST 2 DLLs, VST 3
// modules (single files or bundles) and CLAP files.
#pragma once

#include <string>
#include <vector>

#include "scanner/plugin_formats.h"
#include "protocol/vst3_bundle.h"

struct FoundPath {
    std::wstring path;    // full path: the DLL, the .vst3 file or the bundle folder
    std::wstring binary;  // the file a server loads: path itself, or one of a bundle's
    std::string error;    // set when the path names nothing usable
    PluginFormat format = PluginFormat::kVst2;
    bool bundle = false;
};

// Files are taken as given; folders are searched recursively for *.dll,
// *.vst3 and *.clap. A bundle (a folder named *.vst3) is one plug-in, found once for
// each architecture it holds a binary for, and nothing inside it is
// searched. The result is sorted and free of repeats, so every run lists
// plug-ins alike.
std::vector<FoundPath> FindPlugins(const std::vector<std::wstring>& paths);

// A bundle's binaries for x64 and x86 as their folders name them.
constexpr const wchar_t* kBundleArchFolders[] = {vst3bundle::kX64Folder, vst3bundle::kX86Folder};
