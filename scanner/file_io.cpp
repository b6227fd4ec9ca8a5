/*
 * Reads whole files and replaces files by writing a sibling temporary and renaming it over the
 * target. WriteFileAtomically and CheckWritable both name the temporary through TemporaryFor and
 * open it through CreateTemporary. A probe by CheckWritable therefore meets the same name, access
 * and sharing that a later write will.
 */
#include "scanner/file_io.h"

#include <windows.h>

#include "foundation/host_text.h"
#include "foundation/unique_resource.h"

namespace {

// For example, report.html is written through report.html.tmp.
std::wstring TemporaryFor(const std::wstring& path) {
    return path + L".tmp";
}

// The temporary file of an atomic write; the probe opens it the same way, so
// what the probe finds is what the write will meet.
CUniqueFile CreateTemporary(const std::wstring& temporary, std::string* error) {
    // Share mode 0 keeps anyone else from opening the temporary while it is held; CREATE_ALWAYS
    // truncates a temporary left from an earlier run.
    CUniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // Read at once, before building the message can change the thread's last error.
        DWORD code = GetLastError();
        *error = "cannot create " + WideToUtf8(temporary) + ", " + DescribeSystemError(code);
    }
    return file;
}

}  // namespace

// Files of 1 GiB or more are refused, which also keeps the size within the DWORD a single ReadFile
// takes; an empty file succeeds without a read. Other processes may read the file but not write it
// while it is open.
bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
    CUniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart >= (1ll << 30)) {
        return false;
    }
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    return bytes->empty() ||
           (ReadFile(file.Get(), &(*bytes)[0], static_cast<DWORD>(bytes->size()), &got, nullptr) &&
            got == bytes->size());
}

// The inner block closes the handle before the rename, which an open handle with share mode 0
// would block.
bool WriteFileAtomically(const std::wstring& path, const std::string& bytes, std::string* error) {
    const std::wstring temporary = TemporaryFor(path);
    {
        CUniqueFile file = CreateTemporary(temporary, error);
        if (!file) {
            return false;
        }
        DWORD written = 0;
        if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) ||
            !FlushFileBuffers(file.Get())) {
            DWORD code = GetLastError();
            *error = "cannot write " + WideToUtf8(temporary) + ", " + DescribeSystemError(code);
            // The handle is closed first so the delete is not refused because of this process's
            // own open file.
            file.Reset();
            DeleteFileW(temporary.c_str());
            return false;
        }
        if (written != bytes.size()) {
            // A short write without an error: the disk is full.
            *error = "cannot write " + WideToUtf8(temporary) + ", " +
                     DescribeSystemError(ERROR_DISK_FULL);
            file.Reset();
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    // With MOVEFILE_WRITE_THROUGH the call returns only once the move has reached the disk. If it
    // fails, the old file stays as it was and the temporary is removed.
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        *error = "cannot replace " + WideToUtf8(path) + ", " + DescribeSystemError(code);
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

bool CheckWritable(const std::wstring& path, std::string* error) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = WideToUtf8(path) + " is a folder";
        return false;
    }
    // The rename at the end of a write cannot replace a read-only file.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        *error = WideToUtf8(path) + " is read-only";
        return false;
    }
    const std::wstring temporary = TemporaryFor(path);
    // The CUniqueFile returned here is a temporary destroyed at the end of the condition, so its
    // handle is closed before DeleteFileW runs. A path that does not exist passes both attribute
    // checks above, leaving this probe to decide.
    if (!CreateTemporary(temporary, error)) {
        return false;
    }
    if (!DeleteFileW(temporary.c_str())) {
        DWORD code = GetLastError();
        *error = "cannot delete " + WideToUtf8(temporary) + ", " + DescribeSystemError(code);
        return false;
    }
    return true;
}
