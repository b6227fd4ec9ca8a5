// Which DLLs a DLL needs that the loader would not find: its imports, and
// the imports of those found beside it or on the PATH, looked up in the
// folders the loader searches. Only files are read; nothing is loaded.
#pragma once

#include <string>
#include <vector>

#include "client/pe_machine.h"

struct SearchFolder {
    std::wstring path;
    // The system's own folder: a DLL found there is the system's, and what
    // it needs in turn is the system's concern, not the plug-in's.
    bool system = false;
};

struct DependencySearch {
    // The DLL's architecture: a copy built for another one is passed over,
    // as the loader passes it over.
    PeArch arch = PeArch::kX64;
    std::vector<SearchFolder> folders;  // in the loader's order
    // The side-by-side store (C:\Windows\WinSxS) where the Visual C++ 2005
    // and 2008 runtimes live, found through the DLL's manifest; empty: none.
    std::wstring sideBySide;
    int maxDepth = 8;  // DLLs between the one asked about and an importer
};

struct MissingDll {
    std::string name;  // as the importer names it (UTF-8)
    // The file name of the DLL asked about, then of each DLL down to the one
    // that imports this one.
    std::vector<std::string> via;
    bool delayLoaded = false;  // its importer loads it on first use
};

struct DependencyCheck {
    bool readable = false;            // the DLL's own import tables were read whole
    std::vector<MissingDll> missing;  // in the order the loader meets them
};

DependencyCheck FindMissingDlls(const std::wstring& dllPath, const DependencySearch& search);

// Where the loader looks for what a DLL of that architecture needs when it
// is loaded by path with its own folder first (LOAD_WITH_ALTERED_SEARCH_PATH,
// as the server loads plug-ins): that folder, the system folder of the
// DLL's bitness, the 16-bit system folder, the Windows folder, then PATH.
// Seen the way a process of the DLL's bitness sees them, whatever this
// process's bitness.
DependencySearch LoaderSearch(const std::wstring& dllPath, PeArch arch);

// API sets (api-ms-win-*, ext-ms-*) are names the loader maps to system
// DLLs; they are never files.
bool IsApiSetName(const std::string& name);
