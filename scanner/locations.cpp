/*
 * Builds the candidate plug-in folders from the environment and registry values, then checks them
 * on disk. ListLocations walks the formats in AllFormats order and, for each, adds its registry
 * folders, then its standard folders (an environment value plus a fixed tail), then the pieces of
 * its path variable. SystemLocationSources binds the real environment and reads each format's
 * registry value from HKCU and from both HKLM views. CheckLocations runs on the finished list: it
 * marks which folders exist and points each repeat at the first earlier entry with the same full
 * lowercase path or the same volume and file index. FoldersToSearch and LocationLine then read
 * those marks.
 */
#include "scanner/locations.h"

#include <windows.h>

#include "foundation/host_text.h"
#include "foundation/unique_resource.h"
#include "foundation/path_text.h"
#include "scanner/plugin_formats.h"

namespace {

// Each ';'-separated piece becomes a location whose source is the variable's name. Empty pieces
// are dropped, so "A;;B;" gives A and B.
void AddPathList(const LocationSources& sources, const wchar_t* variable, PluginFormat format,
                 std::vector<PluginLocation>* locations) {
    std::wstring list = sources.environment(variable);
    size_t start = 0;
    // start can equal the size after a trailing ';'. substr then yields an empty piece, which is
    // skipped, and the npos check ends the loop.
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

// A standard folder is its variable's value with `below` appended, shown as "%VAR%below". It is
// left out when the variable is unset or empty.
void AddStandard(const LocationSources& sources, const FormatDescriptor& format,
                 std::vector<PluginLocation>* locations) {
    for (const StandardFolder& standard : format.folders) {
        std::wstring base = sources.environment(standard.variable);
        if (!base.empty()) {
            locations->push_back(
                {base + standard.below,
                 "%" + WideToUtf8(standard.variable) + "%" + WideToUtf8(standard.below),
                 format.format});
        }
    }
}

std::wstring Environment(const wchar_t* name) {
    wchar_t value[32768];
    // A value too long for the buffer makes the call return the size it needs, which is at least
    // 32768, so it is treated like an unset variable.
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

// A registry value as text, environment variables expanded; "" when absent.
std::wstring RegistryText(HKEY root, REGSAM view, const FormatDescriptor& format) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, format.registryKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
        return std::wstring();
    }
    wchar_t value[MAX_PATH * 4] = {};
    // One character is held back so the zero-filled buffer stays terminated even when the stored
    // value has no terminator of its own.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    LONG read = RegQueryValueExW(key, format.registryValue, nullptr, &type,
                                 reinterpret_cast<BYTE*>(value), &size);
    // The key is closed before any result is judged, so every later return leaves it closed.
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::wstring();
    }
    std::wstring text(value);
    if (type == REG_EXPAND_SZ) {
        wchar_t expanded[MAX_PATH * 4];
        DWORD n = ExpandEnvironmentStringsW(text.c_str(), expanded, MAX_PATH * 4);
        // n counts the terminator. An expansion that would not fit keeps the unexpanded text.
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
    // An unknown identity equals nothing, not even another unknown one, so folders that could not
    // be opened can only match by path.
    bool operator==(const FolderIdentity& o) const {
        return known && o.known && volume == o.volume && high == o.high && low == o.low;
    }
};

FolderIdentity IdentityOf(const std::wstring& folder) {
    FolderIdentity identity;
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder, and sharing every mode keeps the
    // open from blocking others.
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
    // When the full path cannot be had or does not fit, the text as given is lowercased instead.
    DWORD n = GetFullPathNameW(folder.c_str(), MAX_PATH * 4, full, nullptr);
    return LowerCase(
        WithoutTrailingSeparators(n > 0 && n < MAX_PATH * 4 ? std::wstring(full, n) : folder));
}

}  // namespace

std::vector<PluginLocation> ListLocations(const LocationSources& sources) {
    std::vector<PluginLocation> locations;
    for (const FormatDescriptor* format : AllFormats()) {
        for (const RegistryFolder& value : sources.registry) {
            // Registry values for other formats, and those that were absent, are skipped here.
            if (value.format == format->format && !value.folder.empty()) {
                locations.push_back({value.folder, value.source, format->format});
            }
        }
        AddStandard(sources, *format, &locations);
        AddPathList(sources, format->pathVariable, format->format, &locations);
    }
    return locations;
}

LocationSources SystemLocationSources() {
    LocationSources sources;
    sources.environment = Environment;
    for (const FormatDescriptor* format : AllFormats()) {
        // A format with no registry key takes its folders from the environment alone.
        if (!format->registryKey) {
            continue;
        }
        const std::string name =
            WideToUtf8(format->registryKey) + " " + WideToUtf8(format->registryValue);
        // Three entries are added per format, read or not; an absent value leaves folder "" and is
        // dropped by ListLocations.
        sources.registry.push_back(
            {"HKCU\\" + name, RegistryText(HKEY_CURRENT_USER, 0, *format), format->format});
        sources.registry.push_back({"HKLM\\" + name,
                                    RegistryText(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, *format),
                                    format->format});
        sources.registry.push_back({"HKLM\\" + name + " (32-bit view)",
                                    RegistryText(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, *format),
                                    format->format});
    }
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
        // Only an existing folder gets an identity; the others compare by path alone.
        identities.push_back(location.exists ? IdentityOf(location.folder) : FolderIdentity());
        paths.push_back(FullLowerPath(location.folder));
        // The search stops at the first match, so repeats all point at the earliest entry: if
        // entries 0, 2 and 5 are one folder, both 2 and 5 get sameAs 0.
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
        // A folder that is missing, or that repeats an earlier one, is not searched.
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
    std::string format = DescriptorOf(location.format).label;
    // The label is padded or cut to five characters, so "CLAP" becomes "CLAP " and lines up with
    // "VST 3".
    format.resize(5, ' ');  // the folders in one column
    return "  " + format + "  " + WideToUtf8(location.folder) + "  (" + location.source +
           "): " + state;
}
