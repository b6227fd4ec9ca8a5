#include "scanner/result_cache.h"

#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>

#include "foundation/host_text.h"
#include "scanner/file_io.h"

namespace {

constexpr int kCacheVersion = 1;

// How much of a run's journal a machine that stops may lose.
constexpr DWORD kJournalFlushMs = 1000;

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
    {"kind", FieldKind::kString},
    {"numInputs", FieldKind::kInteger},
    {"numOutputs", FieldKind::kInteger},
    {"wantsMidi", FieldKind::kBoolean},
    {"sendsMidi", FieldKind::kBoolean},
    {"wantsMidiUndecided", FieldKind::kBoolean},
    {"sendsMidiUndecided", FieldKind::kBoolean},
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

// Reads a cache file event by event. The document is built without the
// entries' values, which are collected one by one beside it: the reader's own
// way of building a big object (and of dropping a value inside it) walks every
// member built so far, once per entry. It also sees what the document alone
// no longer shows: a path given twice (the last one is kept) and nesting too
// deep to keep, which is not built at all but read as null.
class CCacheReader {
  public:
    using Builder = nlohmann::detail::json_sax_dom_parser<Json>;
    using Entries = std::vector<std::pair<std::string, Json>>;

    CCacheReader() : document_(std::make_unique<Builder>(root_, false)) {}

    bool null() {
        return Value([](Builder& b) { return b.null(); });
    }
    bool boolean(bool v) {
        return Value([v](Builder& b) { return b.boolean(v); });
    }
    bool number_integer(Json::number_integer_t v) {
        return Value([v](Builder& b) { return b.number_integer(v); });
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        return Value([v](Builder& b) { return b.number_unsigned(v); });
    }
    bool number_float(Json::number_float_t v, const Json::string_t& s) {
        return Value([v, &s](Builder& b) { return b.number_float(v, s); });
    }
    bool string(Json::string_t& v) {
        return Value([&v](Builder& b) { return b.string(v); });
    }
    bool binary(Json::binary_t& v) {
        return Value([&v](Builder& b) { return b.binary(v); });
    }

    bool start_object(std::size_t n) {
        return Open([n](Builder& b) { return b.start_object(n); });
    }
    bool start_array(std::size_t n) {
        return Open([n](Builder& b) { return b.start_array(n); });
    }
    bool end_object() {
        return Close([](Builder& b) { return b.end_object(); });
    }
    bool end_array() {
        return Close([](Builder& b) { return b.end_array(); });
    }

    bool key(Json::string_t& k) {
        if (skipping_ > 0) {
            return true;
        }
        if (depth_ == 1) {
            topKey_ = k;
        }
        if (depth_ == 2 && inEntries_) {
            BeginEntry(k);  // the entries object itself stays empty
            return true;
        }
        return Target().key(k);
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    Json& Document() { return root_; }
    Entries& CollectedEntries() { return entries_; }
    bool IsDistrusted(const std::string& key) const { return distrusted_.count(key) > 0; }

  private:
    Builder& Target() { return entry_ ? *entry_ : *document_; }

    template <typename Event>
    bool Value(Event event) {
        if (skipping_ > 0) {
            return true;
        }
        bool ok = event(Target());
        if (entry_ && depth_ == entryDepth_) {
            EndEntry();  // an entry that is a plain value
        }
        return ok;
    }

    template <typename Event>
    bool Open(Event event) {
        if (skipping_ > 0 || depth_ > kMaxDepth) {
            if (skipping_++ == 0 && entry_) {
                distrusted_.insert(entryKey_);
            }
            return true;
        }
        if (depth_ == 1 && !entry_) {
            // A later "entries" replaces an earlier one.
            inEntries_ = topKey_ == "entries";
            if (inEntries_) {
                entries_.clear();
                index_.clear();
                distrusted_.clear();
            }
        }
        ++depth_;
        return event(Target());
    }

    template <typename Event>
    bool Close(Event event) {
        if (skipping_ > 0) {
            // The whole of what was too deep reads as one null.
            return --skipping_ > 0 || Value([](Builder& b) { return b.null(); });
        }
        --depth_;
        bool ok = event(Target());
        if (entry_ && depth_ == entryDepth_) {
            EndEntry();
        } else if (depth_ == 1 && !entry_) {
            inEntries_ = false;
        }
        return ok;
    }

    void BeginEntry(const std::string& key) {
        entryKey_ = key;
        entryValue_ = Json();
        entry_ = std::make_unique<Builder>(entryValue_, false);
        entryDepth_ = depth_;
    }

    void EndEntry() {
        entry_.reset();
        auto found = index_.find(entryKey_);
        if (found != index_.end()) {
            distrusted_.insert(entryKey_);
            entries_[found->second].second = std::move(entryValue_);
        } else {
            index_.emplace(entryKey_, entries_.size());
            entries_.emplace_back(entryKey_, std::move(entryValue_));
        }
    }

    Json root_;
    std::unique_ptr<Builder> document_;
    int depth_ = 0;     // containers open around the next event
    int skipping_ = 0;  // containers open inside one too deep to keep
    std::string topKey_;
    bool inEntries_ = false;
    std::string entryKey_;
    Json entryValue_;
    std::unique_ptr<Builder> entry_;  // while inside an entry's value
    int entryDepth_ = 0;
    Entries entries_;
    std::unordered_map<std::string, size_t> index_;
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
        NullForOverflowingNumbers(&text);
        CCacheReader reader;
        Json cache = Json::sax_parse(text, &reader) ? std::move(reader.Document())
                                                    : Json(Json::value_t::discarded);
        auto version = cache.is_object() ? cache.find("version") : cache.end();
        auto entries = cache.is_object() ? cache.find("entries") : cache.end();
        if (!cache.is_object() || version == cache.end() || !version->is_number_integer() ||
            *version != kCacheVersion || entries == cache.end() || !entries->is_object()) {
            *warning = "the cache file is not one this program wrote; starting a new one";
            FoldInJournal(&unreadable);
            return false;
        }
        for (auto& item : reader.CollectedEntries()) {
            if (reader.IsDistrusted(item.first) || !IsReadableEntry(item.second)) {
                ++unreadable;
            } else {
                Put(item.first, std::move(item.second));
            }
        }
        changed_ = unreadable > 0;
        FoldInJournal(&unreadable);
    }
    if (unreadable > 0) {
        *warning = UnreadableEntries(unreadable);
        return false;
    }
    return true;
}

void CResultCache::Put(const std::string& key, Json entry) {
    auto found = index_.find(key);
    if (found != index_.end()) {
        entries_[found->second].second = std::move(entry);
    } else {
        index_.emplace(key, entries_.size());
        entries_.emplace_back(key, std::move(entry));
    }
}

void CResultCache::FoldInJournal(size_t* unreadable) {
    std::string text;
    if (!ReadWholeFile(JournalPath(), &text)) {
        return;
    }
    NullForOverflowingNumbers(&text);
    changed_ = true;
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
        Put(path->get<std::string>(), std::move(*entry));
    }
    // What follows the last line feed is a line the killed run did not finish.
}

bool CResultCache::Find(const std::wstring& path, const FileStamp& stamp, Json* record) const {
    auto found = index_.find(WideToUtf8(path));
    if (found == index_.end()) {
        return false;
    }
    const Json& entry = entries_[found->second].second;
    if (!IsReadableEntry(entry) || entry.at("size").get<uint64_t>() != stamp.size ||
        entry.at("modified").get<uint64_t>() != stamp.modified) {
        return false;
    }
    *record = entry.at("record");
    return true;
}

void CResultCache::Store(const std::wstring& path, const FileStamp& stamp, const Json& record) {
    Json entry;
    entry["size"] = stamp.size;
    entry["modified"] = stamp.modified;
    entry["record"] = record;
    std::string key = WideToUtf8(path);
    AppendToJournal(key, entry);
    Put(key, std::move(entry));
    changed_ = true;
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
        journalFlush_ = std::make_unique<CBackgroundFlush>(journal_.Get(), kJournalFlushMs);
    }
    Json line = {{"path", key}, {"entry", entry}};
    std::string bytes = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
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
    Json cache;
    cache["version"] = kCacheVersion;
    cache["entries"] = Json::object();
    // The keys are distinct already: appended as they are, not looked up.
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(
        cache["entries"].get_ref<Json::object_t&>());
    members.reserve(entries_.size());
    for (const auto& item : entries_) {
        members.emplace_back(item.first, item.second);
    }
    std::string error;
    if (!WriteFileAtomically(
            file_, cache.dump(1, ' ', false, Json::error_handler_t::replace) + "\n", &error)) {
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
