/*
 * Turns command-line paths into a sorted, repeat-free list of plug-in files to scan. FindPlugins
 * makes each path full and sends it one of four ways. A missing path becomes an entry carrying an
 * error. A folder whose name is a bundling format's goes to AddBundle, any other folder to
 * SearchFolder, and a file to AddFile. SearchFolder recurses through folders, treating
 * bundle-named folders as bundles and taking only files whose extension names a format, while
 * AddFile takes a given file whatever its name. All entries land in one vector, which is then
 * sorted without regard to case and stripped of repeated binaries.
 */
#include "scanner/discovery.h"

#include "foundation/host_text.h"
#include "foundation/unique_resource.h"

#include <windows.h>

#include <algorithm>
#include "foundation/path_text.h"
#include "scanner/plugin_formats.h"

namespace {

// The first call, with no buffer, returns the length needed including the terminator. The second
// returns the length written without it, so the resize drops the terminator. If the first call
// fails, the path is used as given.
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

// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
// before the bit is tested.
bool IsFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// bundle\Contents\<arch>\name.
std::wstring BundleBinary(const std::wstring& bundle, const wchar_t* arch,
                          const std::wstring& name) {
    return bundle + L"\\" + vst3bundle::kContents + L"\\" + arch + L"\\" + name;
}

// One entry for each architecture's binary in the bundle; one with the
// reason when it holds none.
void AddBundle(const std::wstring& bundle, const FormatDescriptor& format,
               std::vector<FoundPath>* found) {
    const std::wstring name = FileNameOf(bundle);
    bool any = false;
    for (const wchar_t* arch : kBundleArchFolders) {
        std::wstring binary = BundleBinary(bundle, arch, name);
        DWORD attributes = GetFileAttributesW(binary.c_str());
        // A folder that merely carries the binary's name is not taken.
        if (attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes)) {
            found->push_back({bundle, binary, std::string(), format.format, true});
            any = true;
        }
    }
    // The error entry's binary is the bundle itself, so it still sorts and deduplicates like the
    // others. BundleBinary with an empty bundle yields a path starting with a separator, which
    // substr(1) removes to leave a path relative to the bundle.
    if (!any) {
        found->push_back(
            {bundle, bundle,
             "The bundle holds no Windows binary (" +
                 WideToUtf8(BundleBinary(L"", vst3bundle::kX64Folder, name).substr(1)) + " or " +
                 WideToUtf8(BundleBinary(L"", vst3bundle::kX86Folder, name).substr(1)) + ")",
             format.format, true});
    }
}

// A file given by name is scanned whatever its extension: as the format of
// its extension, else as a DLL.
void AddFile(const std::wstring& path, std::vector<FoundPath>* found) {
    // An extension that names no format falls back to the first of AllFormats; bundle stays false
    // even for a file named like a module.
    const FormatDescriptor* format = FormatOfFileName(path);
    found->push_back(
        {path, path, std::string(), format ? format->format : AllFormats().front()->format, false});
}

void SearchFolder(const std::wstring& folder, std::vector<FoundPath>* found) {
    WIN32_FIND_DATAW data;
    CUniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    // A folder that cannot be listed adds nothing and reports no error.
    if (!find) {
        return;
    }
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        std::wstring path = folder + L"\\" + name;
        const FormatDescriptor* format = FormatOfFileName(name);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A bundle-named folder is taken as a bundle even when it is a link; only plain
            // folders are recursed into, and files whose extension names no format are skipped.
            if (format && format->bundles) {
                AddBundle(path, *format, found);
            } else if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                // Links inside the tree could lead back up it: not followed.
                SearchFolder(path, found);
            }
        } else if (format) {
            AddFile(path, found);
        }
    } while (FindNextFileW(find.Get(), &data));
}

}  // namespace

std::vector<FoundPath> FindPlugins(const std::vector<std::wstring>& paths) {
    std::vector<FoundPath> found;
    for (const std::wstring& given : paths) {
        std::wstring path = WithoutTrailingSeparators(FullPath(given));
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // This entry keeps the default format and bundle false; only its error marks it.
            found.push_back({path, path, "No such file or folder"});
        } else if (const FormatDescriptor* format = FormatOfFileName(path);
                   IsFolder(attributes) && format && format->bundles) {
            AddBundle(path, *format, &found);
        } else if (IsFolder(attributes)) {
            SearchFolder(path, &found);
        } else {
            AddFile(path, &found);
        }
    }
    // Windows paths compare without regard to case; a bundle's binaries
    // follow each other, x64 first.
    std::stable_sort(found.begin(), found.end(), [](const FoundPath& a, const FoundPath& b) {
        // Orders by lowercased path. Entries of one bundle share the path and are then ordered by
        // lowercased binary, descending. The sort is stable, so entries equal on both keys keep
        // their given order.
        std::wstring left = LowerCase(a.path), right = LowerCase(b.path);
        return left != right ? left < right : LowerCase(a.binary) > LowerCase(b.binary);
    });
    // Drops each entry whose binary, ignoring case, matches the entry just before it, keeping the
    // first. A file named twice, or named and also found in a searched folder, has path equal to
    // binary in both entries, so it is scanned once.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const FoundPath& a, const FoundPath& b) {
                                return LowerCase(a.binary) == LowerCase(b.binary);
                            }),
                found.end());
    return found;
}
