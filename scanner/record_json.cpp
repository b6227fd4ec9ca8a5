/*
 * Converts a PluginRecord to ordered JSON and back by passing a Writer or a Reader visitor to each
 * type's EachField list, so one field list drives both directions. Writing recurses through
 * ValueOf into nested objects and member records. Reading recurses through Read and ReadRecord,
 * and any type mismatch clears a shared ok flag. The Level passed down decides whether
 * default-valued plain fields are written and whether a members key is allowed.
 */
#include "scanner/record_json.h"

#include <type_traits>

namespace {

// Where a field stands: a record's plain fields are flags, written only
// when set; a nested object's are always written.
enum class Level { kFile, kMember, kNested };

Json ValueOf(const std::string& v) {
    return v;
}
Json ValueOf(int64_t v) {
    return v;
}
Json ValueOf(uint64_t v) {
    return v;
}
Json ValueOf(double v) {
    return v;
}
Json ValueOf(bool v) {
    return v;
}
Json ValueOf(const std::vector<std::string>& v) {
    return v;
}
// Each member goes through ToJson, so it is written under the record's own rules rather than as a
// nested object.
Json ValueOf(const std::vector<PluginRecord>& members) {
    Json array = Json::array();
    for (const PluginRecord& member : members) {
        array.push_back(ToJson(member));
    }
    return array;
}
template <typename Object>
Json ValueOf(const Object& object);
template <typename Object>
Json ValueOf(const std::vector<Object>& objects) {
    Json array = Json::array();
    for (const Object& object : objects) {
        array.push_back(ValueOf(object));
    }
    return array;
}

// Optionals are written only when engaged, and plain fields depend on the level.
struct Writer {
    Json* out;
    Level level;

    template <typename T>
    void operator()(const char* key, const std::optional<T>& value) const {
        if (value) {
            (*out)[key] = ValueOf(*value);
        }
    }
    template <typename T>
    void operator()(const char* key, const T& value) const {
        // At kFile or kMember a plain field equal to T() is left out, so cached=false is never
        // written, while a step's seconds of 0 is.
        if (level == Level::kNested || value != T()) {
            (*out)[key] = ValueOf(value);
        }
    }
};

template <typename Object>
Json ValueOf(const Object& object) {
    Json json = Json::object();
    Object::EachField(object, Writer{&json, Level::kNested});
    return json;
}

// Each type as this program writes it: no number where a text belongs, no
// negative size, no fraction where a count belongs.
bool Read(const Json& j, std::string* v) {
    if (!j.is_string()) {
        return false;
    }
    *v = j.get<std::string>();
    return true;
}
bool Read(const Json& j, int64_t* v) {
    // An unsigned value above INT64_MAX would wrap when converted, so 9223372036854775808 is
    // refused.
    if (!j.is_number_integer() ||
        (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(INT64_MAX))) {
        return false;
    }
    *v = j.get<int64_t>();
    return true;
}
bool Read(const Json& j, uint64_t* v) {
    // A negative integer is refused for an unsigned field, since -1 would otherwise read as
    // 18446744073709551615.
    if (!j.is_number_integer() || (!j.is_number_unsigned() && j.get<int64_t>() < 0)) {
        return false;
    }
    *v = j.get<uint64_t>();
    return true;
}
bool Read(const Json& j, double* v) {
    if (!j.is_number()) {
        return false;
    }
    *v = j.get<double>();
    return true;
}
bool Read(const Json& j, bool* v) {
    if (!j.is_boolean()) {
        return false;
    }
    *v = j.get<bool>();
    return true;
}
bool Read(const Json& j, std::vector<std::string>* v) {
    if (!j.is_array()) {
        return false;
    }
    v->clear();
    for (const Json& item : j) {
        if (!item.is_string()) {
            return false;
        }
        v->push_back(item.get<std::string>());
    }
    return true;
}
bool ReadRecord(const Json& j, PluginRecord* record, bool member);
bool Read(const Json& j, std::vector<PluginRecord>* members) {
    if (!j.is_array()) {
        return false;
    }
    members->clear();
    for (const Json& item : j) {
        members->emplace_back();
        // Each item is read at member level, so an item that carries its own members key fails the
        // whole read.
        if (!ReadRecord(item, &members->back(), true)) {
            return false;
        }
    }
    return true;
}
template <typename Object>
bool Read(const Json& j, Object* object);
template <typename Object>
bool Read(const Json& j, std::vector<Object>* objects) {
    if (!j.is_array()) {
        return false;
    }
    objects->clear();
    for (const Json& item : j) {
        objects->emplace_back();
        if (!Read(item, &objects->back())) {
            return false;
        }
    }
    return true;
}

// One ok flag is shared across every field, so reading goes on past a bad field and the caller
// sees a single false.
struct Reader {
    const Json& in;
    Level level;
    bool* ok;

    template <typename T>
    void operator()(const char* key, std::optional<T>& value) const {
        auto it = in.find(key);
        if (it == in.end()) {
            return;
        }
        // The value is read into a fresh one, so the optional is engaged only when the JSON value
        // has the right type.
        T read{};
        if (!Read(*it, &read)) {
            *ok = false;
            return;
        }
        value = std::move(read);
    }
    // This overload wins over the template for members: at kMember level a present members key is
    // an error, and otherwise it is read like any other optional.
    void operator()(const char* key, std::optional<std::vector<PluginRecord>>& members) const {
        if (in.contains(key) && level == Level::kMember) {
            *ok = false;  // members have no members of their own
            return;
        }
        (*this).operator()<std::vector<PluginRecord>>(key, members);
    }
    // A plain field: a flag of the record's, or a nested object's field,
    // which a record of an older version may lack.
    template <typename T>
    void operator()(const char* key, T& value) const {
        auto it = in.find(key);
        if (it != in.end() && !Read(*it, &value)) {
            *ok = false;
        }
    }
};

template <typename Object>
bool Read(const Json& j, Object* object) {
    if (!j.is_object()) {
        return false;
    }
    bool ok = true;
    Object::EachField(*object, Reader{j, Level::kNested, &ok});
    return ok;
}

bool ReadRecord(const Json& j, PluginRecord* record, bool member) {
    if (!j.is_object()) {
        return false;
    }
    *record = PluginRecord();
    bool ok = true;
    PluginRecord::EachField(*record, Reader{j, member ? Level::kMember : Level::kFile, &ok});
    return ok;
}

}  // namespace

Json ToJson(const PluginRecord& record) {
    Json json = Json::object();
    PluginRecord::EachField(record, Writer{&json, Level::kFile});
    return json;
}

bool FromJson(const Json& json, PluginRecord* record) {
    return ReadRecord(json, record, false);
}
