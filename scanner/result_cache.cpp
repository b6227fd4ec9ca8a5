#include "scanner/result_cache.h"

#include <windows.h>

#include "scanner/file_io.h"

namespace {

constexpr int kCacheVersion = 1;

}  // namespace

bool CResultCache::Load(const std::wstring& path, std::string* warning) {
    file_ = path;
    entries_ = Json::object();
    std::string text;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return true;  // no cache yet
    }
    if (!ReadWholeFile(path, &text)) {
        *warning = "cannot read the cache file; starting a new one";
        return false;
    }
    Json cache = Json::parse(text, nullptr, false);
    if (cache.is_discarded() || !cache.is_object() || cache.value("version", 0) != kCacheVersion ||
        !cache.contains("entries") || !cache["entries"].is_object()) {
        *warning = "the cache file is not one this program wrote; starting a new one";
        return false;
    }
    entries_ = cache["entries"];
    return true;
}

bool CResultCache::Find(const std::wstring& path, const FileStamp& stamp, Json* record) const {
    auto it = entries_.find(WideToUtf8(path));
    if (it == entries_.end() || !it->is_object() || it->value("size", uint64_t(0)) != stamp.size ||
        it->value("modified", uint64_t(0)) != stamp.modified || !it->contains("record")) {
        return false;
    }
    *record = (*it)["record"];
    return true;
}

void CResultCache::Store(const std::wstring& path, const FileStamp& stamp, const Json& record) {
    Json entry;
    entry["size"] = stamp.size;
    entry["modified"] = stamp.modified;
    entry["record"] = record;
    entries_[WideToUtf8(path)] = entry;
}

bool CResultCache::Save(std::string* error) const {
    Json cache;
    cache["version"] = kCacheVersion;
    cache["entries"] = entries_;
    return WriteFileAtomically(file_, cache.dump(1) + "\n", error);
}
