// Turns the command line's paths into the DLLs to scan.
#pragma once

#include <string>
#include <vector>

struct FoundPath {
    std::wstring path;  // full path
    std::string error;  // set when the path names nothing usable
};

// Files are taken as given; folders are searched recursively for *.dll.
// The result is sorted and free of repeats, so every run lists DLLs alike.
std::vector<FoundPath> FindPlugins(const std::vector<std::wstring>& paths);

bool HasDllExtension(const std::wstring& name);
