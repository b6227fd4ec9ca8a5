// Results kept between runs, keyed by path, size and modification time, and
// saved after every finished DLL (to a temporary file, then renamed over the
// cache) so a run that is killed loses nothing done so far.
#pragma once

#include <string>

#include "scanner/plugin_record.h"

class CResultCache {
  public:
    // An unreadable cache file is reported in *warning and treated as empty.
    // Entries are taken only where every field has the type this program
    // writes; the others are left out (and so scanned again) with one warning
    // for all of them. False whenever there is a warning.
    bool Load(const std::wstring& path, std::string* warning);
    // The record stored for this file when it has not changed since.
    bool Find(const std::wstring& path, const FileStamp& stamp, Json* record) const;
    void Store(const std::wstring& path, const FileStamp& stamp, const Json& record);
    // Writes every entry. A failure is kept until a later save works, so a
    // run reports it once, at its end, rather than once per record.
    bool Save();
    // Why the last save failed; empty when it worked or none was needed.
    const std::string& SaveError() const { return saveError_; }

  private:
    std::wstring file_;
    Json entries_ = Json::object();
    std::string saveError_;
};
