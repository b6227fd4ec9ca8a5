// A whole file mapped read-only, so only the pages a reader touches are read
// in, however large the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/unique_resource.h"

class CMappedFile {
  public:
    // False with "Cannot open the file: err=N (...)" or the like in *error.
    // An empty file opens, with no bytes.
    bool Open(const std::wstring& path, std::string* error);

    const uint8_t* Data() const { return static_cast<const uint8_t*>(view_.Get()); }
    size_t Size() const { return size_; }

  private:
    CUniqueFile file_;
    CUniqueFileMapping mapping_;
    CUniqueMappedView view_;
    size_t size_ = 0;
};
