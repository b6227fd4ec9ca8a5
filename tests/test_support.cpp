/*
 * Supplies the shared test helpers: a wait deadline read once from the environment, paths beside
 * the running test program, whole-file reads and writes, line splitting and counting,
 * self-removing scratch folders, capture of the message channel into a file, and a request/prompt
 * exchange with a server process. CChannelCapture owns a CScratchFolder and creates its capture
 * file inside it, so the folder exists before the file and is removed only after the file's handle
 * closes. StartServer consumes the first prompt, and each Request then writes one line and reads
 * through the next prompt.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include "foundation/host_text.h"
#include "foundation/platform.h"
#include "channel/message_channel.h"
#include "foundation/unique_resource.h"

namespace {

// A missing, non-numeric, zero or negative value gives the 20000 ms default.
DWORD DeadlineFromEnvironment() {
    wchar_t text[32] = {};
    int value = 0;
    if (GetEnvironmentVariableW(L"VSM_TEST_DEADLINE_MS", text, 32) > 0) {
        value = _wtoi(text);
    }
    return value > 0 ? static_cast<DWORD>(value) : 20000;
}

}  // namespace

const DWORD kDeadlineMs = DeadlineFromEnvironment();
// kDeadlineMs is defined above it in this file, so it is initialised first; by default this is 6 *
// 20000 = 120000 ms.
const DWORD kCrashDeadlineMs = 6 * kDeadlineMs;

std::wstring ServerProgram() {
    return BuiltFile(L"VessimarScanServer." VSM_PLATFORM_WORD L".exe");
}

std::wstring BuiltFile(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    // Keeps everything up to and including the last backslash or slash, so C:\b\tests.exe with
    // x.dll gives C:\b\x.dll; with no separator, npos + 1 wraps to 0 and the bare name comes back.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

std::string FileBytes(const std::wstring& path, DWORD limit) {
    CUniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        return "<cannot open>";
    }
    DWORD size = GetFileSize(file.Get(), nullptr);
    // Reads at most limit bytes from the start; if ReadFile fails, got stays 0 and the result is
    // empty.
    std::string bytes(size < limit ? size : limit, '\0');
    DWORD got = 0;
    ReadFile(file.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
    return bytes.substr(0, got);
}

size_t Count(const std::string& within, const std::string& text) {
    size_t count = 0;
    // Searching again from at + 1 instead of past the match counts overlaps: "aa" occurs twice in
    // "aaa". An empty text is found at every position, within.size() + 1 times.
    for (size_t at = within.find(text); at != std::string::npos; at = within.find(text, at + 1)) {
        ++count;
    }
    return count;
}

bool WriteTestFile(const std::wstring& path, const std::string& bytes) {
    CUniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file &&
           WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size();
}

CScratchFolder::CScratchFolder() {
    static int counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Wine reuses process identifiers soon: a folder left by a test process
    // that was killed must not be taken for a new one.
    for (;;) {
        path_ = std::wstring(temp) + L"vsm-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
        // Only an existing folder of the same name makes it try again with the next counter value;
        // success or any other error ends the loop.
        if (CreateDirectoryW(path_.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
}

std::vector<std::wstring> CScratchFolder::Files() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    CUniqueFind find(FindFirstFileW((path_ + L"\\*").c_str(), &data));
    if (!find) {
        return names;
    }
    do {
        // Directory entries, . and .. among them, are skipped, and the names are bare, without the
        // folder's path.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.push_back(data.cFileName);
        }
    } while (FindNextFileW(find.Get(), &data));
    return names;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Each line feed ends a line, so "a\n\nb" gives a, an empty line and b; a carriage return
    // stays in its line.
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Text after the last line feed is a final line; a trailing line feed adds no empty line, and
    // empty text gives none.
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

namespace {

// A folder with everything in it, its subfolders too.
}  // namespace

void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    CUniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring path = folder + L"\\" + name;
            // Subfolders are emptied and removed depth first. Results are not checked, so whatever
            // cannot be removed stays.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find.Get(), &data));
    }
    // Closes the search before the folder itself is removed, not at scope end after
    // RemoveDirectoryW.
    find.Reset();
    RemoveDirectoryW(folder.c_str());
}

CScratchFolder::~CScratchFolder() {
    RemoveTree(path_);
}

CChannelCapture::CChannelCapture() {
    file_.Reset(CreateFileW((folder_.Path() + L"\\channel.txt").c_str(),
                            GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    previous_ = ChannelOutput();
    SetChannelOutput(file_.Get());
}

CChannelCapture::~CChannelCapture() {
    // Output is pointed back before the file is deleted; file_ is destroyed before folder_, so the
    // handle closes before the folder goes.
    SetChannelOutput(previous_);
    DeleteFileW((folder_.Path() + L"\\channel.txt").c_str());
}

std::string CChannelCapture::Take() {
    DWORD size = GetFileSize(file_.Get(), nullptr);
    std::string bytes(size, '\0');
    // The channel writes through this same handle. Rewinding to read and then truncating at offset
    // 0 leaves the pointer where the next write lands, so each Take returns only what was written
    // since the last one.
    SetFilePointer(file_.Get(), 0, nullptr, FILE_BEGIN);
    DWORD got = 0;
    ReadFile(file_.Get(), &bytes[0], size, &got, nullptr);
    bytes.resize(got);
    SetFilePointer(file_.Get(), 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file_.Get());
    return bytes;
}

std::string Utf8(const std::wstring& text) {
    return WideToUtf8(text);
}

void StartServer(CServerProcess* server, const ServerLaunch& launch) {
    std::string error;
    // A failing ASSERT returns only from this helper; the calling test goes on unless it checks
    // for a fatal failure.
    ASSERT_TRUE(server->Start(launch, &error)) << error;
    std::string greeting;
    ASSERT_EQ(server->ReadUntil("ready:\n", kDeadlineMs, &greeting), CServerProcess::Read::kOk)
        << greeting;
}

std::string Request(CServerProcess* server, const std::string& line, DWORD timeoutMs) {
    EXPECT_TRUE(server->Write(line));
    std::string bytes;
    EXPECT_EQ(server->ReadUntil("ready:\n", timeoutMs, &bytes), CServerProcess::Read::kOk)
        << bytes.size() << " bytes: " << bytes.substr(0, 2000);
    // The trailing prompt ready:\n is seven bytes; a read shorter than that is returned whole.
    return bytes.size() >= 7 ? bytes.substr(0, bytes.size() - 7) : bytes;
}
