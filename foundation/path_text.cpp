/*
 * Takes paths apart and compares them as plain text in standard strings. Both backslash and slash
 * count as separators.
 */
#include "foundation/path_text.h"

#include <windows.h>

namespace {

template <typename Text>
Text FileNameIn(const Text& path, const typename Text::value_type* separators) {
    // Finds the last of either separator. With none, the whole path is the name.
    const size_t slash = path.find_last_of(separators);
    return slash == Text::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string FileNameOf(const std::string& path) {
    return FileNameIn(path, "\\/");
}

std::wstring FileNameOf(const std::wstring& path) {
    return FileNameIn(path, L"\\/");
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring WithoutLongPathPrefix(const std::wstring& path) {
    // Paths shorter than four characters compare unequal and come back whole.
    return path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
    // The size above three keeps a drive's root: "C:\plug\\" becomes "C:\plug", while "C:\" stays.
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return path;
}

std::wstring LowerCase(std::wstring text) {
    if (!text.empty()) {
        // Lowers the text in place over the string's length. An empty string is skipped, since it
        // has no first character to point at.
        CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    }
    return text;
}

bool SamePathText(const std::wstring& a, const std::wstring& b) {
    // TRUE asks for case to be ignored. Lengths are passed, so text after an embedded null still
    // counts.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}
