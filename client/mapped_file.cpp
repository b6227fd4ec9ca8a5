/*
 * Opens a file for reading and maps all of it read-only, keeping the file handle, the mapping and
 * the view together so that Data and Size describe one view. Each failed step fills *error with
 * the name of the step and the system's reason.
 */
#include "client/mapped_file.h"

#include "foundation/host_text.h"

namespace {

bool Fail(const char* what, DWORD code, std::string* error) {
    *error = std::string(what) + ": " + DescribeSystemError(code);
    return false;
}

}  // namespace

bool CMappedFile::Open(const std::wstring& path, std::string* error) {
    file_.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The error code is taken before the check, since a later call could overwrite it.
    DWORD code = GetLastError();
    if (!file_) {
        return Fail("Cannot open the file", code, error);
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file_.Get(), &size)) {
        return Fail("Cannot read the file size", GetLastError(), error);
    }
    // A zero-byte file cannot be mapped, so it opens with Size left at 0 and no view.
    if (size.QuadPart == 0) {
        return true;  // nothing to map
    }
    // On a 32-bit build, a file larger than SIZE_MAX bytes could not fit in one view.
    if (uint64_t(size.QuadPart) > SIZE_MAX) {
        return Fail("Cannot read the file", ERROR_FILE_TOO_LARGE, error);
    }
    mapping_.Reset(CreateFileMappingW(file_.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    code = GetLastError();
    if (!mapping_) {
        return Fail("Cannot read the file", code, error);
    }
    view_.Reset(MapViewOfFile(mapping_.Get(), FILE_MAP_READ, 0, 0, 0));
    code = GetLastError();
    if (!view_) {
        return Fail("Cannot read the file", code, error);
    }
    // size_ is set last, only once every step has succeeded.
    size_ = size_t(size.QuadPart);
    return true;
}
