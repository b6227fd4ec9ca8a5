#include "scanner/vst3/module_record.h"

#include <cstdlib>

#include "protocol/wire.h"

namespace {

namespace key = wire::vst3key;

std::string Value(const ServerReport& report, const char* name) {
    auto it = report.values.find(name);
    return it == report.values.end() ? std::string() : it->second;
}

long long Number(const ServerReport& report, const char* name) {
    return strtoll(Value(report, name).c_str(), nullptr, 10);
}

// "Fx|EQ" as ["Fx", "EQ"].
Json SplitCategories(const std::string& text) {
    Json parts = Json::array();
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        size_t bar = text.find('|', start);
        std::string part = text.substr(start, bar == std::string::npos ? bar : bar - start);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    return parts;
}

}  // namespace

bool IsModuleReport(const ServerReport& report) {
    return Value(report, key::kFormat) == wire::kFormatVst3;
}

void FillModuleReport(Json* record, const ServerReport& report) {
    Json& r = *record;
    r["format"] = wire::kFormatVst3;
    r["platform"] = Value(report, key::kPlatform);
    if (!report.values.count(key::kCid)) {
        // A module has no name of its own but its file's.
        std::string path = r.value("path", "");
        std::string name = path.substr(path.find_last_of("\\/") + 1);
        r["name"] = name.substr(0, name.size() >= 5 ? name.size() - 5 : 0);
        r["vendor"] = Value(report, key::kVendor);
        r["url"] = Value(report, key::kUrl);
        r["email"] = Value(report, key::kEmail);
        r["factoryFlags"] = Number(report, key::kFactoryFlags);
        return;
    }
    // A class names its own vendor when it differs from the factory's.
    std::string vendor = Value(report, key::kClassVendor);
    r["cid"] = Value(report, key::kCid);
    r["name"] = Value(report, key::kName);
    r["vendor"] = vendor.empty() ? Value(report, key::kVendor) : vendor;
    r["version"] = Value(report, key::kVersion);
    r["categoryName"] = Value(report, key::kSubCategories);
    r["subCategories"] = SplitCategories(Value(report, key::kSubCategories));
    r["classCategory"] = Value(report, key::kClassCategory);
    r["sdkVersion"] = Value(report, key::kSdkVersion);
    r["classFlags"] = Number(report, key::kClassFlags);
    r["cardinality"] = Number(report, key::kCardinality);
    r["numInputs"] = Number(report, key::kNumInputs);
    r["numOutputs"] = Number(report, key::kNumOutputs);
    r["wantsMidi"] = Number(report, key::kEventInputBuses) > 0;
    r["sendsMidi"] = Number(report, key::kEventOutputBuses) > 0;
    r["buses"] = {{"audioInputs", Number(report, key::kAudioInputBuses)},
                  {"audioOutputs", Number(report, key::kAudioOutputBuses)},
                  {"eventInputs", Number(report, key::kEventInputBuses)},
                  {"eventOutputs", Number(report, key::kEventOutputBuses)}};
}
