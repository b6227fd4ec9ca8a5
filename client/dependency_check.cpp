#include "client/dependency_check.h"

#include <windows.h>

#include <cstring>
#include <set>

#include "client/mapped_file.h"
#include "client/pe_imports.h"
#include "foundation/host_text.h"
#include "foundation/unique_resource.h"
#include "foundation/path_text.h"
#include "foundation/windows_folders.h"

namespace {

// Import tables hold names in the system code page.
std::wstring AnsiToWide(const std::string& text) {
    return CodePageToWide(text, CP_ACP);
}

bool IsFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// What the walk needs of a DLL file.
struct DllFile {
    bool pe = false;  // a PE file whose headers could be read
    PeArch arch = PeArch::kNone;
    PeImports imports;
    bool whole = false;  // its import tables were read whole
};

DllFile ReadDll(const std::wstring& path) {
    DllFile dll;
    CMappedFile file;
    std::string error;
    PeLayout layout;
    if (file.Open(path, &error) && ReadPeLayout(file.Data(), file.Size(), &layout, &error)) {
        dll.pe = true;
        dll.arch = ClassifyPeBytes(file.Data(), file.Size()).arch;
        dll.whole = ReadPeImports(file.Data(), file.Size(), layout, &dll.imports);
    }
    return dll;
}

class CDependencyWalk {
  public:
    explicit CDependencyWalk(const DependencySearch& search) : search_(search) {}

    DependencyCheck Run(const std::wstring& dllPath) {
        std::wstring name = FileNameOf(dllPath);
        seen_.insert(LowerCase(name));  // a dependency naming it gets it, loaded already
        DllFile dll = ReadDll(dllPath);
        check_.readable = dll.pe && dll.whole;
        std::vector<std::string> via = {WideToUtf8(name)};
        Visit(dll.imports, &via);  // what could be read, even of a damaged table
        return check_;
    }

  private:
    struct Found {
        bool exists = false;
        DllFile dll;  // read only outside the system's folders: their DLLs
                      // are the system's, and so is what they need
    };

    void Visit(const PeImports& imports, std::vector<std::string>* via) {
        for (const std::string& dll : imports.dlls) {
            Need(dll, false, via);
        }
        for (const std::string& dll : imports.delayed) {
            Need(dll, true, via);
        }
    }

    void Need(const std::string& imported, bool delayed, std::vector<std::string>* via) {
        if (IsApiSetName(imported)) {
            return;
        }
        std::wstring name = AnsiToWide(imported);
        if (name.find(L'.') == std::wstring::npos) {
            name += L".dll";  // as the loader completes a name without extension
        }
        // The loader maps each name once per process; a name met again is
        // the same module, which also ends every cycle.
        if (!seen_.insert(LowerCase(name)).second) {
            return;
        }
        Found found = Locate(name);
        if (!found.exists) {
            check_.missing.push_back({WideToUtf8(name), *via, delayed});
        } else if (int(via->size()) < search_.maxDepth) {
            via->push_back(WideToUtf8(name));
            Visit(found.dll.imports, via);
            via->pop_back();
        }
    }

    Found Locate(const std::wstring& name) const {
        Found found;
        for (const SearchFolder& folder : search_.folders) {
            std::wstring path = folder.path + L"\\" + name;
            if (!IsFile(path)) {
                continue;
            }
            found.exists = true;
            if (folder.system) {
                return found;  // a system folder holds DLLs of its own bitness
            }
            found.dll = ReadDll(path);
            // A DLL built for another machine is passed over and the search
            // goes on; a file that is no DLL at all ends it, as a load error
            // other than this one.
            if (!found.dll.pe || found.dll.arch == search_.arch) {
                return found;
            }
        }
        found = Found();
        found.exists = InSideBySide(name);
        return found;
    }

    bool InSideBySide(const std::wstring& name) const {
        if (search_.sideBySide.empty()) {
            return false;
        }
        const wchar_t* prefix = search_.arch == PeArch::kX86 ? L"\\x86_" : L"\\amd64_";
        WIN32_FIND_DATAW data;
        CUniqueFind find(FindFirstFileExW((search_.sideBySide + prefix + L"microsoft.vc*").c_str(),
                                          FindExInfoBasic, &data, FindExSearchLimitToDirectories,
                                          nullptr, 0));
        if (!find) {
            return false;
        }
        do {
            if (IsFile(search_.sideBySide + L"\\" + data.cFileName + L"\\" + name)) {
                return true;
            }
        } while (FindNextFileW(find.Get(), &data));
        return false;
    }

    const DependencySearch& search_;
    std::set<std::wstring> seen_;
    DependencyCheck check_;
};

std::wstring WindowsFolder() {
    const WindowsFolderNames& names = TheWindowsFolders();
    return std::wstring(names.windows, names.windowsLength);
}

// The name every process uses for the system folder; a 32-bit process is
// redirected from it to its own.
std::wstring SystemFolderName() {
    wchar_t buffer[MAX_PATH];
    UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : WindowsFolder() + L"\\System32";
}

bool RunningUnderWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// Where this process reaches the system folder a process of arch sees:
// SysWOW64 for 32-bit DLLs on 64-bit Windows, and from a 32-bit process the
// 64-bit one through Sysnative, which file system redirection leaves alone.
std::wstring SystemFolderFor(PeArch arch) {
    if (arch == PeArch::kX86) {
        wchar_t buffer[MAX_PATH];
        UINT n = GetSystemWow64DirectoryW(buffer, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            return std::wstring(buffer, n);  // none on 32-bit Windows
        }
    } else if (RunningUnderWow64()) {
        return WindowsFolder() + L"\\Sysnative";
    }
    return SystemFolderName();
}

// The DLL's own folder, "." for a bare name, as the loader takes it.
std::wstring DllFolder(const std::wstring& path) {
    return path.find_last_of(L"\\/") == std::wstring::npos ? L"." : FolderOf(path);
}

std::wstring Trimmed(std::wstring folder) {
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
        folder = folder.substr(1, folder.size() - 2);
    }
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    return folder;
}

// A PATH folder as a process of the DLL's bitness sees it: System32 and the
// folders in it are redirected for 32-bit processes.
std::wstring AsSeenBy(const std::wstring& folder, const std::wstring& systemName,
                      const std::wstring& system) {
    std::wstring lower = LowerCase(folder);
    std::wstring prefix = LowerCase(systemName);
    if (lower.compare(0, prefix.size(), prefix) == 0 &&
        (lower.size() == prefix.size() || lower[prefix.size()] == L'\\')) {
        return system + folder.substr(prefix.size());
    }
    return folder;
}

std::vector<std::wstring> PathFolders() {
    DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(n, L'\0');
    n = n == 0 ? 0 : GetEnvironmentVariableW(L"PATH", &path[0], n);
    path.resize(n);
    std::vector<std::wstring> folders;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        std::wstring folder = Trimmed(path.substr(start, end - start));
        if (!folder.empty()) {
            folders.push_back(folder);
        }
        start = end + 1;
    }
    return folders;
}

}  // namespace

bool IsApiSetName(const std::string& name) {
    auto startsWith = [&](const char* prefix) {
        size_t n = strlen(prefix);
        if (name.size() < n) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            char c = name[i];
            if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWith("api-ms-win-") || startsWith("ext-ms-");
}

DependencyCheck FindMissingDlls(const std::wstring& dllPath, const DependencySearch& search) {
    return CDependencyWalk(search).Run(dllPath);
}

DependencySearch LoaderSearch(const std::wstring& dllPath, PeArch arch) {
    DependencySearch search;
    search.arch = arch;
    const std::wstring windows = WindowsFolder();
    const std::wstring systemName = SystemFolderName();
    const std::wstring system = SystemFolderFor(arch);
    search.folders = {
        {DllFolder(dllPath), false},
        {system, true},
        {windows + L"\\System", true},
        {windows, true},
    };
    std::set<std::wstring> systemFolders;
    for (const SearchFolder& folder : search.folders) {
        if (folder.system) {
            systemFolders.insert(LowerCase(folder.path));
        }
    }
    for (const std::wstring& entry : PathFolders()) {
        std::wstring folder = AsSeenBy(entry, systemName, system);
        search.folders.push_back({folder, systemFolders.count(LowerCase(folder)) > 0});
    }
    search.sideBySide = windows + L"\\WinSxS";
    return search;
}
