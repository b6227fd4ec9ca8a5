// Results kept between runs, keyed by path, size and modification time. Each
// finished DLL is appended to a journal beside the cache file (one line; the
// disk catches up once a second, on a thread of its own), so a run that is
// killed loses nothing done so far and the cost of a record does not grow
// with the library; the whole cache is written once, at the end, and the
// journal removed. A run that finds a journal folds it in.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/unique_resource.h"
#include "scanner/background_flush.h"
#include "scanner/plugin_record.h"

class CResultCache {
  public:
    // An unreadable cache file is reported in *warning and treated as empty;
    // the journal a killed run left is folded in either way.
    // Entries are taken only where every field has the type this program
    // writes; the others are left out (and so scanned again) with one warning
    // for all of them. False whenever there is a warning.
    bool Load(const std::wstring& path, std::string* warning);
    // The record stored for this file when it has not changed since.
    bool Find(const std::wstring& path, const FileStamp& stamp, Json* record) const;
    // Keeps the record and appends it to the journal.
    void Store(const std::wstring& path, const FileStamp& stamp, const Json& record);
    // Writes every entry to the cache file and removes the journal. A failure
    // (of this or of a journal write) is kept, so a run reports it once, at
    // its end, rather than once per record; the journal then stays.
    bool Save();
    // Why the last save failed; empty when it worked or none was needed.
    const std::string& SaveError() const { return saveError_; }

    std::wstring JournalPath() const { return file_ + L".journal"; }

  private:
    void FoldInJournal(size_t* unreadable);
    void AppendToJournal(const std::string& key, const Json& entry);
    void Put(const std::string& key, Json entry);

    std::wstring file_;
    // In file order, with an index: a JSON object of ordered members finds a
    // key by walking them all, which made a library of 10,000 DLLs take
    // seconds to load and to plan.
    std::vector<std::pair<std::string, Json>> entries_;
    std::unordered_map<std::string, size_t> index_;
    // False only while the cache file holds exactly what Save would write.
    bool changed_ = true;
    std::string saveError_;
    CUniqueFile journal_;
    std::unique_ptr<CBackgroundFlush> journalFlush_;  // ends before journal_ closes
};
