/*
 * Converts between wide text and UTF-8 or another code page with the system's two-call form: it
 * measures first, then fills a string of that size. It also shapes a system error code together
 * with its message text.
 */
#include "foundation/host_text.h"

#include "foundation/unique_resource.h"

std::string WideToUtf8(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    // Lengths are given, so no terminator is counted. A conversion the system refuses measures 0
    // and leaves an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    return CodePageToWide(text, CP_UTF8);
}

std::wstring CodePageToWide(const std::string& text, UINT codePage) {
    if (text.empty()) {
        return std::wstring();
    }
    int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), &out[0], n);
    return out;
}

std::string DescribeSystemError(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    CUniqueLocalMemory owner(text);
    std::wstring message(text ? text : L"", text ? n : 0);
    // Strips the line break and closing period that the system's text ends with: "Access is
    // denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    std::string described = "err=" + std::to_string(code);
    // With no system text, the result is just "err=N".
    return message.empty() ? described : described + " (" + WideToUtf8(message) + ")";
}
