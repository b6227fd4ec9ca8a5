#include "scanner/result_cache.h"

#include <windows.h>

#include "foundation/host_text.h"
#include "scanner/file_io.h"
#include "scanner/record_json.h"
#include "scanner/record_status.h"

namespace {

constexpr int kCacheVersion = 2;

// How much of a run's journal a machine that stops may lose.
constexpr DWORD kJournalFlushMs = 1000;

std::string Line(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string EntryLine(const CResultCache::Entry& entry) {
    return Line({{"path", entry.path},
                 {"size", entry.stamp.size},
                 {"modified", entry.stamp.modified},
                 {"record", ToJson(entry.record)}});
}

// Only finished scans are stored: a status this program gives.
bool IsStorable(const PluginRecord& record) {
    return record.status && StatusIndex(*record.status) < kRecordStatusCount;
}

// One DLL's path, stamp and record, each of the type this program writes.
bool ReadEntry(const std::string& path, const Json& size, const Json& modified, const Json& record,
               CResultCache::Entry* entry) {
    if (!size.is_number_unsigned() || !modified.is_number_unsigned() ||
        !FromJson(record, &entry->record) || !IsStorable(entry->record)) {
        return false;
    }
    entry->path = path;
    entry->stamp.size = size.get<uint64_t>();
    entry->stamp.modified = modified.get<uint64_t>();
    entry->stamp.exists = true;
    return true;
}

bool ReadEntryLine(const std::string& line, CResultCache::Entry* entry) {
    // A number beyond a double, a line cut short: this line alone is lost.
    const Json json = Json::parse(line, nullptr, false);
    if (!json.is_object()) {
        return false;
    }
    auto path = json.find("path");
    auto size = json.find("size");
    auto modified = json.find("modified");
    auto record = json.find("record");
    return path != json.end() && path->is_string() && size != json.end() &&
           modified != json.end() && record != json.end() &&
           ReadEntry(path->get<std::string>(), *size, *modified, *record, entry);
}

// Whether the first line is this version's: {"version": 2} and nothing else.
bool IsHeader(const std::string& line) {
    const Json json = Json::parse(line, nullptr, false);
    if (!json.is_object() || json.size() != 1) {
        return false;
    }
    auto version = json.find("version");
    return version != json.end() && version->is_number_integer() && *version == kCacheVersion;
}

// The first version's records reach depth 7 (file, entries, entry, record,
// members, member, warnings); what lies deeper is not ours and is dropped
// while reading, before any recursive copy could spend the stack on it.
constexpr int kFirstVersionDepth = 8;

// The single document the first version wrote, {"version": 1, "entries":
// {path: {size, modified, record}}}: its entries, so that an update scans
// nothing again. Read into a tree that finds keys by search, as a big object
// of ordered members would find each key by walking them all.
bool ReadFirstVersion(const std::string& text, std::vector<CResultCache::Entry>* entries,
                      size_t* unreadable) {
    const nlohmann::json cache = nlohmann::json::parse(
        text,
        [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            return depth <= kFirstVersionDepth;
        },
        false);
    if (!cache.is_object()) {
        return false;
    }
    auto version = cache.find("version");
    auto all = cache.find("entries");
    if (version == cache.end() || !version->is_number_integer() || *version != 1 ||
        all == cache.end() || !all->is_object()) {
        return false;
    }
    for (auto it = all->begin(); it != all->end(); ++it) {
        const nlohmann::json& e = it.value();
        CResultCache::Entry entry;
        if (e.is_object() && e.contains("size") && e.contains("modified") && e.contains("record") &&
            ReadEntry(it.key(), Json(e["size"]), Json(e["modified"]), Json(e["record"]), &entry)) {
            entries->push_back(std::move(entry));
        } else {
            ++*unreadable;
        }
    }
    return true;
}

std::string UnreadableEntries(size_t count) {
    return count == 1 ? "1 cache entry was unreadable; its DLL will be scanned again"
                      : std::to_string(count) +
                            " cache entries were unreadable; their DLLs will be scanned again";
}

}  // namespace

bool CResultCache::Load(const std::wstring& path, std::string* warning) {
    file_ = path;
    entries_.clear();
    index_.clear();
    changed_ = true;
    size_t unreadable = 0;
    std::string text;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        FoldInJournal(&unreadable);  // a first run that was killed
    } else if (!ReadWholeFile(path, &text)) {
        *warning = "cannot read the cache file; starting a new one";
        FoldInJournal(&unreadable);
        return false;
    } else {
        const size_t firstEnd = text.find('\n');
        std::vector<Entry> older;
        if (firstEnd != std::string::npos && IsHeader(text.substr(0, firstEnd))) {
            ReadLines(text, firstEnd + 1, &unreadable);
            changed_ = unreadable > 0;
        } else if (ReadFirstVersion(text, &older, &unreadable)) {
            for (Entry& entry : older) {
                Put(std::move(entry));
            }
        } else {
            *warning = "the cache file is not one this program wrote; starting a new one";
            FoldInJournal(&unreadable);
            return false;
        }
        FoldInJournal(&unreadable);
    }
    if (unreadable > 0) {
        *warning = UnreadableEntries(unreadable);
        return false;
    }
    return true;
}

void CResultCache::ReadLines(const std::string& text, size_t from, size_t* unreadable) {
    size_t at = from;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        Entry entry;
        if (ReadEntryLine(text.substr(at, end - at), &entry)) {
            Put(std::move(entry));
        } else {
            ++*unreadable;
        }
    }
    // What follows the last line feed is a line a killed run did not finish.
}

void CResultCache::Put(Entry entry) {
    auto found = index_.find(entry.path);
    if (found != index_.end()) {
        entries_[found->second] = std::move(entry);
    } else {
        index_.emplace(entry.path, entries_.size());
        entries_.push_back(std::move(entry));
    }
}

void CResultCache::FoldInJournal(size_t* unreadable) {
    std::string text;
    if (!ReadWholeFile(JournalPath(), &text)) {
        return;
    }
    changed_ = true;
    ReadLines(text, 0, unreadable);
}

bool CResultCache::Find(const std::wstring& path, const FileStamp& stamp,
                        PluginRecord* record) const {
    auto found = index_.find(WideToUtf8(path));
    if (found == index_.end()) {
        return false;
    }
    const Entry& entry = entries_[found->second];
    if (entry.stamp.size != stamp.size || entry.stamp.modified != stamp.modified) {
        return false;
    }
    *record = entry.record;
    return true;
}

void CResultCache::Store(const std::wstring& path, const FileStamp& stamp,
                         const PluginRecord& record) {
    Entry entry{WideToUtf8(path), stamp, record};
    entry.record.cached = false;  // as scanned
    AppendToJournal(entry);
    Put(std::move(entry));
    changed_ = true;
}

void CResultCache::AppendToJournal(const Entry& entry) {
    if (!journal_) {
        journal_.Reset(CreateFileW(JournalPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!journal_) {
            saveError_ = "cannot open " + WideToUtf8(JournalPath()) + ", " +
                         DescribeSystemError(GetLastError());
            return;
        }
        journalFlush_ = std::make_unique<CBackgroundFlush>(journal_.Get(), kJournalFlushMs);
    }
    const std::string bytes = EntryLine(entry);
    DWORD written = 0;
    // A line written is the system's once WriteFile returns: a run that is
    // killed loses none. Only a machine that stops loses what was not yet on
    // the disk, so the disk is made to catch up once a second, and not by the
    // worker that finished the DLL (a flush per DLL made --cache about 40 %
    // slower; one a second on the worker, up to 18 % on a slow disk).
    if (!WriteFile(journal_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
        written != bytes.size()) {
        saveError_ = "cannot write " + WideToUtf8(JournalPath()) + ", " +
                     DescribeSystemError(GetLastError());
        return;
    }
    journalFlush_->Written();
    if (DWORD code = journalFlush_->Error()) {
        saveError_ = "cannot write " + WideToUtf8(JournalPath()) + ", " + DescribeSystemError(code);
    }
}

bool CResultCache::Save() {
    if (!changed_) {
        return true;  // a rescan that found everything unchanged
    }
    std::string text = Line({{"version", kCacheVersion}});
    for (const Entry& entry : entries_) {
        text += EntryLine(entry);
    }
    std::string error;
    if (!WriteFileAtomically(file_, text, &error)) {
        saveError_ = error;
        return false;
    }
    // Everything the journal held is in the cache file now.
    journalFlush_.reset();
    journal_.Reset();
    DeleteFileW(JournalPath().c_str());
    saveError_.clear();
    changed_ = false;
    return true;
}
