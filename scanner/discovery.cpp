#include "scanner/discovery.h"

#include "foundation/unique_resource.h"

#include <windows.h>

#include <algorithm>

namespace {

std::wstring FullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return path;
    }
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    full.resize(n);
    return full;
}

void SearchFolder(const std::wstring& folder, std::vector<FoundPath>* found) {
    WIN32_FIND_DATAW data;
    CUniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) {
        return;
    }
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        std::wstring path = folder + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Links inside the tree could lead back up it: not followed.
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                SearchFolder(path, found);
            }
        } else if (HasDllExtension(name)) {
            found->push_back({path, std::string()});
        }
    } while (FindNextFileW(find.Get(), &data));
}

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) {
        return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    });
    return text;
}

}  // namespace

bool HasDllExtension(const std::wstring& name) {
    return name.size() > 4 && Lower(name.substr(name.size() - 4)) == L".dll";
}

std::vector<FoundPath> FindPlugins(const std::vector<std::wstring>& paths) {
    std::vector<FoundPath> found;
    for (const std::wstring& given : paths) {
        std::wstring path = FullPath(given);
        while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
            path.pop_back();
        }
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            found.push_back({path, "No such file or folder"});
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            SearchFolder(path, &found);
        } else {
            found.push_back({path, std::string()});
        }
    }
    // Windows paths compare without regard to case.
    std::stable_sort(found.begin(), found.end(), [](const FoundPath& a, const FoundPath& b) {
        return Lower(a.path) < Lower(b.path);
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const FoundPath& a, const FoundPath& b) {
                                return Lower(a.path) == Lower(b.path);
                            }),
                found.end());
    return found;
}
