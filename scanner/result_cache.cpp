#include "scanner/result_cache.h"

#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "foundation/host_text.h"
#include "scanner/file_io.h"

namespace {

constexpr int kCacheVersion = 1;

// The records we write reach depth 6 (file, entries, entry, record, members,
// member, warnings); anything much deeper is not ours, and would only cost
// stack in the recursive copies and dumps further on.
constexpr int kMaxDepth = 8;

enum class FieldKind { kString, kUnsigned, kInteger, kNumber, kBoolean, kStrings, kMembers };

struct FieldRule {
    const char* key;
    FieldKind kind;
};

// Every field the scanner writes into a record, with the type it writes.
// Fields it does not know are kept as they are; none of its code reads them.
const FieldRule kRecordFields[] = {
    {"path", FieldKind::kString},
    {"architecture", FieldKind::kString},
    {"status", FieldKind::kString},
    {"cachedStatus", FieldKind::kString},
    {"error", FieldKind::kString},
    {"fileSize", FieldKind::kUnsigned},
    {"modified", FieldKind::kString},
    {"warnings", FieldKind::kStrings},
    {"id", FieldKind::kString},
    {"idText", FieldKind::kString},
    {"name", FieldKind::kString},
    {"vendor", FieldKind::kString},
    {"product", FieldKind::kString},
    {"version", FieldKind::kString},
    {"category", FieldKind::kInteger},
    {"categoryName", FieldKind::kString},
    {"numInputs", FieldKind::kInteger},
    {"numOutputs", FieldKind::kInteger},
    {"wantsMidi", FieldKind::kBoolean},
    {"sendsMidi", FieldKind::kBoolean},
    {"audio64", FieldKind::kBoolean},
    {"synthEdit", FieldKind::kBoolean},
    {"platform", FieldKind::kString},
    {"scanSeconds", FieldKind::kNumber},
    {"exitCode", FieldKind::kUnsigned},
    {"dumpPath", FieldKind::kString},
    {"lastStage", FieldKind::kString},
    {"windows", FieldKind::kStrings},
    {"memberId", FieldKind::kString},
    {"memberName", FieldKind::kString},
    {"membersTruncated", FieldKind::kBoolean},
    {"members", FieldKind::kMembers},
};

bool IsReadableRecord(const Json& record, bool member);

bool Fits(const Json& value, FieldKind kind, bool member) {
    switch (kind) {
        case FieldKind::kString:
            return value.is_string();
        case FieldKind::kUnsigned:
            return value.is_number_unsigned();
        case FieldKind::kInteger:
            return value.is_number_integer();
        case FieldKind::kNumber:
            return value.is_number();
        case FieldKind::kBoolean:
            return value.is_boolean();
        case FieldKind::kStrings:
            if (!value.is_array()) {
                return false;
            }
            for (const Json& item : value) {
                if (!item.is_string()) {
                    return false;
                }
            }
            return true;
        case FieldKind::kMembers:
            if (member || !value.is_array()) {
                return false;  // members have no members of their own
            }
            for (const Json& item : value) {
                if (!IsReadableRecord(item, true)) {
                    return false;
                }
            }
            return true;
    }
    return false;
}

// A record the scanner can show and write without a type error anywhere.
bool IsReadableRecord(const Json& record, bool member) {
    if (!record.is_object()) {
        return false;
    }
    for (const FieldRule& rule : kRecordFields) {
        auto it = record.find(rule.key);
        if (it != record.end() && !Fits(*it, rule.kind, member)) {
            return false;
        }
    }
    if (member) {
        return true;  // listed but not scanned (--no-members): no status yet
    }
    // Only finished scans are stored: a status, and not the one a run gives
    // to what it took from the cache.
    auto status = record.find("status");
    return status != record.end() && !status->get_ref<const std::string&>().empty() &&
           *status != "cached";
}

bool IsReadableEntry(const Json& entry) {
    if (!entry.is_object()) {
        return false;
    }
    auto size = entry.find("size");
    auto modified = entry.find("modified");
    auto record = entry.find("record");
    return size != entry.end() && size->is_number_unsigned() && modified != entry.end() &&
           modified->is_number_unsigned() && record != entry.end() &&
           IsReadableRecord(*record, false);
}

// Watches the parse for what the finished document no longer shows: a path
// given twice (the reader keeps only the last) and nesting too deep to keep.
class CEntryWatch {
  public:
    bool Event(int depth, Json::parse_event_t event, const Json& parsed) {
        if (event == Json::parse_event_t::key && parsed.is_string()) {
            const std::string& key = parsed.get_ref<const std::string&>();
            if (depth == 1) {
                inEntries_ = key == "entries";
                if (inEntries_) {
                    seen_.clear();  // a later "entries" replaces an earlier one
                    distrusted_.clear();
                }
            } else if (depth == 2 && inEntries_) {
                entry_ = key;
                if (!seen_.insert(key).second) {
                    distrusted_.insert(key);
                }
            }
        } else if ((event == Json::parse_event_t::object_start ||
                    event == Json::parse_event_t::array_start) &&
                   depth > kMaxDepth) {
            if (inEntries_) {
                distrusted_.insert(entry_);
            }
            return false;  // not built at all
        }
        return true;
    }
    const std::set<std::string>& Distrusted() const { return distrusted_; }

  private:
    bool inEntries_ = false;
    std::string entry_;
    std::set<std::string> seen_;
    std::set<std::string> distrusted_;
};

// The JSON reader rejects a whole document for one number beyond the range
// of a double, which would lose every good entry with the one bad one; such
// numbers read as null instead, which no number field accepts.
void NullForOverflowingNumbers(std::string* text) {
    std::string out;
    out.reserve(text->size());
    bool inString = false;
    for (size_t i = 0; i < text->size();) {
        char c = (*text)[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text->size()) {
                out += (*text)[++i];
            } else if (c == '"') {
                inString = false;
            }
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t end = text->find_first_not_of("0123456789+-.eE", i);
            std::string number = text->substr(i, end == std::string::npos ? end : end - i);
            out += std::isfinite(strtod(number.c_str(), nullptr)) ? number : "null";
            i += number.size();
        } else {
            inString = c == '"';
            out += c;
            ++i;
        }
    }
    text->swap(out);
}

std::string UnreadableEntries(size_t count) {
    return count == 1 ? "1 cache entry was unreadable; its DLL will be scanned again"
                      : std::to_string(count) +
                            " cache entries were unreadable; their DLLs will be scanned again";
}

}  // namespace

bool CResultCache::Load(const std::wstring& path, std::string* warning) {
    file_ = path;
    entries_ = Json::object();
    size_t unreadable = 0;
    std::string text;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        FoldInJournal(&unreadable);  // a first run that was killed
    } else if (!ReadWholeFile(path, &text)) {
        *warning = "cannot read the cache file; starting a new one";
        FoldInJournal(&unreadable);
        return false;
    } else {
        NullForOverflowingNumbers(&text);
        CEntryWatch watch;
        Json cache = Json::parse(
            text,
            [&watch](int depth, Json::parse_event_t event, Json& parsed) {
                return watch.Event(depth, event, parsed);
            },
            false);
        auto version = cache.is_object() ? cache.find("version") : cache.end();
        auto entries = cache.is_object() ? cache.find("entries") : cache.end();
        if (!cache.is_object() || version == cache.end() || !version->is_number_integer() ||
            *version != kCacheVersion || entries == cache.end() || !entries->is_object()) {
            *warning = "the cache file is not one this program wrote; starting a new one";
            FoldInJournal(&unreadable);
            return false;
        }
        for (auto& item : entries->items()) {
            if (watch.Distrusted().count(item.key()) || !IsReadableEntry(item.value())) {
                ++unreadable;
            } else {
                entries_[item.key()] = std::move(item.value());
            }
        }
        FoldInJournal(&unreadable);
    }
    if (unreadable > 0) {
        *warning = UnreadableEntries(unreadable);
        return false;
    }
    return true;
}

void CResultCache::FoldInJournal(size_t* unreadable) {
    std::string text;
    if (!ReadWholeFile(JournalPath(), &text)) {
        return;
    }
    NullForOverflowingNumbers(&text);
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        Json line = Json::parse(text.substr(at, end - at), nullptr, false);
        auto path = line.is_object() ? line.find("path") : line.end();
        auto entry = line.is_object() ? line.find("entry") : line.end();
        if (path == line.end() || !path->is_string() || entry == line.end() ||
            !IsReadableEntry(*entry)) {
            ++*unreadable;
            continue;
        }
        entries_[path->get<std::string>()] = std::move(*entry);
    }
    // What follows the last line feed is a line the killed run did not finish.
}

bool CResultCache::Find(const std::wstring& path, const FileStamp& stamp, Json* record) const {
    auto it = entries_.find(WideToUtf8(path));
    if (it == entries_.end() || !IsReadableEntry(*it) ||
        it->at("size").get<uint64_t>() != stamp.size ||
        it->at("modified").get<uint64_t>() != stamp.modified) {
        return false;
    }
    *record = it->at("record");
    return true;
}

void CResultCache::Store(const std::wstring& path, const FileStamp& stamp, const Json& record) {
    Json entry;
    entry["size"] = stamp.size;
    entry["modified"] = stamp.modified;
    entry["record"] = record;
    std::string key = WideToUtf8(path);
    AppendToJournal(key, entry);
    entries_[key] = std::move(entry);
}

void CResultCache::AppendToJournal(const std::string& key, const Json& entry) {
    if (!journal_) {
        journal_.Reset(CreateFileW(JournalPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!journal_) {
            saveError_ = "cannot open " + WideToUtf8(JournalPath()) + ", " +
                         DescribeSystemError(GetLastError());
            return;
        }
    }
    Json line = {{"path", key}, {"entry", entry}};
    std::string bytes = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    DWORD written = 0;
    if (!WriteFile(journal_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
        written != bytes.size() || !FlushFileBuffers(journal_.Get())) {
        saveError_ = "cannot write " + WideToUtf8(JournalPath()) + ", " +
                     DescribeSystemError(GetLastError());
    }
}

bool CResultCache::Save() {
    Json cache;
    cache["version"] = kCacheVersion;
    cache["entries"] = entries_;
    std::string error;
    if (!WriteFileAtomically(
            file_, cache.dump(1, ' ', false, Json::error_handler_t::replace) + "\n", &error)) {
        saveError_ = error;
        return false;
    }
    // Everything the journal held is in the cache file now.
    journal_.Reset();
    DeleteFileW(JournalPath().c_str());
    saveError_.clear();
    return true;
}
