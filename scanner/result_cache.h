// Results kept between runs, keyed by path, size and modification time.
// The cache file and its journal are written alike: one line per DLL, its
// path, stamp and record (the cache file's first line says its version).
// Each finished DLL is appended to the journal beside the cache file (the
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
#include "scanner/record_types.h"

class CResultCache {
  public:
    // An unreadable cache file is reported in *warning and treated as empty;
    // the journal a killed run left is folded in either way.
    // Lines are taken only where every field has the type this program
    // writes; the others are left out (and so scanned again) with one warning
    // for all of them. A later line for the same path replaces an earlier
    // one. False whenever there is a warning.
    bool Load(const std::wstring& path, std::string* warning);
    // The record stored for this file when it has not changed since.
    bool Find(const std::wstring& path, const FileStamp& stamp, PluginRecord* record) const;
    // Keeps the record and appends it to the journal.
    void Store(const std::wstring& path, const FileStamp& stamp, const PluginRecord& record);
    // Writes every entry to the cache file and removes the journal. A failure
    // (of this or of a journal write) is kept, so a run reports it once, at
    // its end, rather than once per record; the journal then stays.
    bool Save();
    // Why the last save failed; empty when it worked or none was needed.
    const std::string& SaveError() const { return saveError_; }

    std::wstring JournalPath() const { return file_ + L".journal"; }

    struct Entry {
        std::string path;
        FileStamp stamp;
        PluginRecord record;
    };

  private:
    void ReadLines(const std::string& text, size_t from, size_t* unreadable);
    void FoldInJournal(size_t* unreadable);
    void AppendToJournal(const Entry& entry);
    void Put(Entry entry);

    std::wstring file_;
    // In file order, with an index by path.
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
    // False only while the cache file holds exactly what Save would write.
    bool changed_ = true;
    std::string saveError_;
    CUniqueFile journal_;
    std::unique_ptr<CBackgroundFlush> journalFlush_;  // ends before journal_ closes
};
