/*
 * Reads a VST 3 bundle's moduleinfo.json and compares it with a finished record, adding one
 * warning per disagreement. CompareWithModuleInfo is the entry point. ReadModuleInfo tries two
 * places in the bundle, and ParseModuleInfo strips the JSON5 extras with PlainJson before parsing.
 * A module record (empty cid) goes to CompareModule, which checks the vendor and checks the class
 * lists in both directions. A class record goes to CompareClass, which checks the class's matching
 * entry. CIDs are compared after ASCII upper-casing, so "abc1" and "ABC1" are the same class.
 */
#include "scanner/vst3/module_info.h"

#include <algorithm>

#include "foundation/host_text.h"
#include "scanner/file_io.h"

namespace {

// JSON5's comments and trailing commas removed, strings left as they are.
std::string PlainJson(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            size_t end = i + 1;
            while (end < text.size() && text[end] != '"') {
                // A backslash skips the next character, so an escaped quote does not end the
                // string. For "a\"b" the scan steps over \" and stops at the closing quote.
                end += text[end] == '\\' ? 2 : 1;
            }
            // After a trailing backslash or an unclosed string, end can reach or pass the text's
            // size; the min keeps the copy inside the text, and the loop then ends.
            out.append(text, i, std::min(end, text.size() - 1) - i + 1);
            i = end;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            // Stops on the character before the line feed, so the ++i lands on the feed and keeps
            // it. With no feed, i becomes size-1 and the loop ends.
            i = std::min(text.find('\n', i), text.size()) - 1;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t close = text.find("*/", i + 2);
            i = close == std::string::npos ? text.size() : close + 1;
        } else if (c == ',') {
            size_t next = text.find_first_not_of(" \t\r\n", i + 1);
            // A comma is dropped only when the next non-blank character closes an object or an
            // array: "[1, 2, ]" becomes "[1, 2 ]". A comma at the very end is kept.
            if (next == std::string::npos || (text[next] != '}' && text[next] != ']')) {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Changes only a to z, so UTF-8 bytes pass through unchanged.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return text;
}

// A missing key and a non-string value both give "", so the comparisons treat them like an empty
// field.
std::string Text(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "Sub Categories" as the loaded class gives them: joined with "|".
std::string Categories(const Json& entry) {
    auto it = entry.find("Sub Categories");
    if (it == entry.end()) {
        return std::string();
    }
    // A plain string is taken as it is; in an array, parts that are not strings are skipped, so
    // ["Fx","EQ"] gives "Fx|EQ".
    if (it->is_string()) {
        return it->get<std::string>();
    }
    std::string joined;
    for (const Json& part : *it) {
        if (part.is_string()) {
            joined += (joined.empty() ? "" : "|") + part.get<std::string>();
        }
    }
    return joined;
}

bool ReadModuleInfo(const std::wstring& bundle, Json* info, std::string* error) {
    for (const wchar_t* place :
         {L"\\Contents\\Resources\\moduleinfo.json", L"\\Contents\\moduleinfo.json"}) {
        std::string text;
        // The first place that can be read decides: if it fails to parse, the second place is not
        // tried.
        if (ReadWholeFile(bundle + place, &text)) {
            return ParseModuleInfo(text, info, error);
        }
    }
    // A false result with an empty error tells the caller there is no file; a false result with a
    // reason means the file is malformed.
    error->clear();  // no such file: nothing to compare
    return false;
}

void Warn(PluginRecord* record, const std::string& warning) {
    if (!record->warnings) {
        record->warnings.emplace();
    }
    record->warnings->push_back(warning);
}

const Json* FindClass(const Json& info, const std::string& cid) {
    auto classes = info.find("Classes");
    if (classes == info.end() || !classes->is_array()) {
        return nullptr;
    }
    for (const Json& entry : *classes) {
        // The pointer points into info, so it is valid only while info lives. An empty cid matches
        // an entry that has no "CID".
        if (entry.is_object() && Upper(Text(entry, "CID")) == Upper(cid)) {
            return &entry;
        }
    }
    return nullptr;
}

void CompareModule(PluginRecord* record, const std::vector<PluginRecord>& members,
                   const Json& info) {
    // Without "Factory Info", the empty object makes the vendor "", and no vendor warning is
    // given.
    const Json empty = Json::object();
    auto factory = info.find("Factory Info");
    std::string vendor = Text(factory != info.end() ? *factory : empty, "Vendor");
    const std::string said = record->vendor.value_or("");
    if (!vendor.empty() && vendor != said) {
        Warn(record, "moduleinfo.json names the vendor \"" + vendor + "\"; the module says \"" +
                         said + "\"");
    }
    for (const PluginRecord& member : members) {
        std::string cid = member.memberId.value_or("");
        if (!FindClass(info, cid)) {
            Warn(record, "The module offers " + member.memberName.value_or("") + " (" + cid +
                             "), which moduleinfo.json does not list");
        }
    }
    auto classes = info.find("Classes");
    if (classes == info.end() || !classes->is_array()) {
        return;
    }
    // Only "Audio Module Class" entries are expected among the members; entries of other
    // categories are never reported as missing.
    for (const Json& entry : *classes) {
        if (!entry.is_object() || Text(entry, "Category") != "Audio Module Class") {
            continue;
        }
        std::string cid = Upper(Text(entry, "CID"));
        bool offered = std::any_of(members.begin(), members.end(), [&](const PluginRecord& member) {
            return Upper(member.memberId.value_or("")) == cid;
        });
        if (!offered) {
            Warn(record, "moduleinfo.json lists " + Text(entry, "Name") + " (" + cid +
                             "), which the module does not offer");
        }
    }
}

void CompareClass(PluginRecord* record, const Json& info, const std::string& cid) {
    const Json* entry = FindClass(info, cid);
    if (!entry) {
        return;  // told on the module's record
    }
    // Sub-categories are compared with categoryName, which holds the "|"-joined text. Comparisons
    // are exact and case-sensitive, so a field the file lacks warns whenever the record has a
    // value for it.
    const struct {
        const char* file;
        const char* words;
        std::string said;
    } facts[] = {
        {"Name", "name", record->name.value_or("")},
        {"Version", "version", record->version.value_or("")},
        {"Sub Categories", "sub-categories", record->categoryName.value_or("")},
        {"SDKVersion", "SDK version", record->vst3.sdkVersion.value_or("")},
    };
    for (const auto& fact : facts) {
        std::string listed = std::string(fact.file) == "Sub Categories" ? Categories(*entry)
                                                                        : Text(*entry, fact.file);
        if (listed != fact.said) {
            Warn(record, std::string("moduleinfo.json gives the ") + fact.words + " \"" + listed +
                             "\"; the loaded class says \"" + fact.said + "\"");
        }
    }
}

}  // namespace

bool ParseModuleInfo(const std::string& text, Json* info, std::string* error) {
    // With exceptions off, bad input gives a discarded value instead of throwing; *info is set
    // only on success, and a top-level array is rejected.
    Json parsed = Json::parse(PlainJson(text), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    *info = parsed;
    return true;
}

void CompareWithModuleInfo(PluginRecord* record, const std::vector<PluginRecord>& members,
                           const std::wstring& bundle, const std::string& cid) {
    Json info;
    std::string error;
    if (!ReadModuleInfo(bundle, &info, &error)) {
        // Only a file that exists but cannot be parsed warns; a bundle without the file gets
        // nothing.
        if (!error.empty()) {
            Warn(record, "The bundle's moduleinfo.json could not be read (" + error + ")");
        }
        return;
    }
    if (cid.empty()) {
        CompareModule(record, members, info);
    } else {
        CompareClass(record, info, cid);
    }
}
