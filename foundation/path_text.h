// Paths as the host side holds them, in standard strings.
#pragma once

#include <string>

// "Foo.dll" of "C:\plug\Foo.dll" (or of "plug/Foo.dll").
std::string FileNameOf(const std::string& path);
std::wstring FileNameOf(const std::wstring& path);

// The folder that holds the file: "C:\plug" of "C:\plug\Foo.dll"; "" for
// a bare name.
std::wstring FolderOf(const std::wstring& path);

// The path without the "\\?\" that lets it pass MAX_PATH.
std::wstring WithoutLongPathPrefix(const std::wstring& path);

// The path without separators at its end, a drive's root ("C:\") kept.
std::wstring WithoutTrailingSeparators(std::wstring path);

// Lower case as the system folds it, beyond ASCII too.
std::wstring LowerCase(std::wstring text);

// Whether two paths name the same file by their text, as the file system
// compares names: ordinal, without regard to case.
bool SamePathText(const std::wstring& a, const std::wstring& b);
