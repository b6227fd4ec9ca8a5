#include "scanner/locations.h"

#include <windows.h>

#include "foundation/host_text.h"
#include "foundation/unique_resource.h"
#include "foundation/path_text.h"

namespace {

struct StandardFolder {
    PluginFormat format;
    const wchar_t* variable;
    const wchar_t* below;
};

// The folders hosts and installers use, 64-bit first, then the (x86) twins
// that 32-bit plug-ins are installed to.
const StandardFolder kStandardFolders[] = {
    {PluginFormat::kVst2, L"ProgramFiles", L"\\VSTPlugins"},
    {PluginFormat::kVst2, L"ProgramFiles", L"\\Steinberg\\VSTPlugins"},
    {PluginFormat::kVst2, L"CommonProgramFiles", L"\\VST2"},
    {PluginFormat::kVst2, L"CommonProgramFiles", L"\\Steinberg\\VST2"},
    {PluginFormat::kVst2, L"ProgramFiles(x86)", L"\\VSTPlugins"},
    {PluginFormat::kVst2, L"ProgramFiles(x86)", L"\\Steinberg\\VSTPlugins"},
    {PluginFormat::kVst2, L"CommonProgramFiles(x86)", L"\\VST2"},
    {PluginFormat::kVst2, L"CommonProgramFiles(x86)", L"\\Steinberg\\VST2"},
    {PluginFormat::kVst3, L"CommonProgramFiles", L"\\VST3"},
    {PluginFormat::kVst3, L"CommonProgramFiles(x86)", L"\\VST3"},
    {PluginFormat::kVst3, L"LOCALAPPDATA", L"\\Programs\\Common\\VST3"},
    {PluginFormat::kClap, L"CommonProgramFiles", L"\\CLAP"},
    {PluginFormat::kClap, L"LOCALAPPDATA", L"\\Programs\\Common\\CLAP"},
};

void AddPathList(const LocationSources& sources, const wchar_t* variable, PluginFormat format,
                 std::vector<PluginLocation>* locations) {
    std::wstring list = sources.environment(variable);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(L';', start);
        std::wstring folder = list.substr(start, end == std::wstring::npos ? end : end - start);
        if (!folder.empty()) {
            locations->push_back({folder, WideToUtf8(variable), format});
        }
        if (end == std::wstring::npos) {
            break;
        }
        start = end + 1;
    }
}

void AddStandard(const LocationSources& sources, PluginFormat format,
                 std::vector<PluginLocation>* locations) {
    for (const StandardFolder& standard : kStandardFolders) {
        std::wstring base = sources.environment(standard.variable);
        if (standard.format == format && !base.empty()) {
            locations->push_back(
                {base + standard.below,
                 "%" + WideToUtf8(standard.variable) + "%" + WideToUtf8(standard.below), format});
        }
    }
}

std::wstring Environment(const wchar_t* name) {
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

// A registry value as text, environment variables expanded; "" when absent.
std::wstring RegistryText(HKEY root, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, L"SOFTWARE\\VST", 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
        return std::wstring();
    }
    wchar_t value[MAX_PATH * 4] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    LONG read = RegQueryValueExW(key, L"VSTPluginsPath", nullptr, &type,
                                 reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::wstring();
    }
    std::wstring text(value);
    if (type == REG_EXPAND_SZ) {
        wchar_t expanded[MAX_PATH * 4];
        DWORD n = ExpandEnvironmentStringsW(text.c_str(), expanded, MAX_PATH * 4);
        if (n > 0 && n <= MAX_PATH * 4) {
            text = expanded;
        }
    }
    return WithoutTrailingSeparators(text);
}

// What tells two names of one folder apart from two folders: the volume and
// the file's index, as the system gives them for an open folder.
struct FolderIdentity {
    bool known = false;
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FolderIdentity& o) const {
        return known && o.known && volume == o.volume && high == o.high && low == o.low;
    }
};

FolderIdentity IdentityOf(const std::wstring& folder) {
    FolderIdentity identity;
    CUniqueFile handle(CreateFileW(folder.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (handle && GetFileInformationByHandle(handle.Get(), &info)) {
        identity.known = true;
        identity.volume = info.dwVolumeSerialNumber;
        identity.high = info.nFileIndexHigh;
        identity.low = info.nFileIndexLow;
    }
    return identity;
}

std::wstring FullLowerPath(const std::wstring& folder) {
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(folder.c_str(), MAX_PATH * 4, full, nullptr);
    return LowerCase(
        WithoutTrailingSeparators(n > 0 && n < MAX_PATH * 4 ? std::wstring(full, n) : folder));
}

}  // namespace

std::vector<PluginLocation> ListLocations(const LocationSources& sources) {
    std::vector<PluginLocation> locations;
    for (const auto& value : sources.registry) {
        if (!value.second.empty()) {
            locations.push_back({value.second, value.first, PluginFormat::kVst2});
        }
    }
    AddStandard(sources, PluginFormat::kVst2, &locations);
    AddPathList(sources, L"VST_PATH", PluginFormat::kVst2, &locations);
    AddStandard(sources, PluginFormat::kVst3, &locations);
    AddPathList(sources, L"VST3_PATH", PluginFormat::kVst3, &locations);
    AddStandard(sources, PluginFormat::kClap, &locations);
    AddPathList(sources, L"CLAP_PATH", PluginFormat::kClap, &locations);
    return locations;
}

LocationSources SystemLocationSources() {
    LocationSources sources;
    sources.environment = Environment;
    sources.registry = {
        {"HKCU\\SOFTWARE\\VST VSTPluginsPath", RegistryText(HKEY_CURRENT_USER, 0)},
        {"HKLM\\SOFTWARE\\VST VSTPluginsPath", RegistryText(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY)},
        {"HKLM\\SOFTWARE\\VST VSTPluginsPath (32-bit view)",
         RegistryText(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY)},
    };
    return sources;
}

void CheckLocations(std::vector<PluginLocation>* locations) {
    std::vector<FolderIdentity> identities;
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < locations->size(); ++i) {
        PluginLocation& location = (*locations)[i];
        DWORD attributes = GetFileAttributesW(location.folder.c_str());
        location.exists =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        identities.push_back(location.exists ? IdentityOf(location.folder) : FolderIdentity());
        paths.push_back(FullLowerPath(location.folder));
        for (size_t earlier = 0; earlier < i && location.sameAs < 0; ++earlier) {
            if (paths[earlier] == paths[i] || identities[earlier] == identities[i]) {
                location.sameAs = static_cast<int>(earlier);
            }
        }
    }
}

std::vector<std::wstring> FoldersToSearch(const std::vector<PluginLocation>& locations) {
    std::vector<std::wstring> folders;
    for (const PluginLocation& location : locations) {
        if (location.exists && location.sameAs < 0) {
            folders.push_back(location.folder);
        }
    }
    return folders;
}

std::string LocationLine(const std::vector<PluginLocation>& locations, size_t i) {
    const PluginLocation& location = locations[i];
    std::string state = !location.exists ? "not there"
                        : location.sameAs >= 0
                            ? "same as " + WideToUtf8(locations[location.sameAs].folder)
                            : "found";
    const char* format = location.format == PluginFormat::kVst3   ? "VST 3"
                         : location.format == PluginFormat::kClap ? "CLAP "
                                                                  : "VST 2";
    return "  " + std::string(format) + "  " + WideToUtf8(location.folder) + "  (" +
           location.source + "): " + state;
}
