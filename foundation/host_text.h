// Text helpers of the host side (client, scanner, tests), which hold text in
// standard strings: UTF-8 conversion and the one shape of a system error.
#pragma once

#include <windows.h>

#include <string>

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
// Text in that code page (CP_ACP: the system's, as in import tables).
std::wstring CodePageToWide(const std::string& text, UINT codePage);

// "err=N (the system's text for N)". Take the code at the failing call,
// before anything else can change it.
std::string DescribeSystemError(DWORD code);
