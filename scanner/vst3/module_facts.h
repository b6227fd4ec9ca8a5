// What only a VST 3 record holds, beside what every format describes: the
// factory's facts for a module, and for one of its classes its identity,
// flags and buses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct BusCounts {
    int64_t audioInputs = 0;
    int64_t audioOutputs = 0;
    int64_t eventInputs = 0;
    int64_t eventOutputs = 0;

    template <typename Self, typename Visit>
    static void EachField(Self& b, Visit&& visit) {
        visit("audioInputs", b.audioInputs);
        visit("audioOutputs", b.audioOutputs);
        visit("eventInputs", b.eventInputs);
        visit("eventOutputs", b.eventOutputs);
    }
};

struct ModuleFacts {
    std::optional<std::string> cid;  // a class's; a module has none
    std::optional<std::vector<std::string>> subCategories;
    std::optional<std::string> classCategory;
    std::optional<std::string> sdkVersion;
    std::optional<int64_t> classFlags;
    std::optional<int64_t> cardinality;
    std::optional<BusCounts> buses;
    // The factory's, for the module.
    std::optional<std::string> email;
    std::optional<int64_t> factoryFlags;

    template <typename Self, typename Visit>
    static void EachIdentityField(Self& f, Visit&& visit) {
        visit("cid", f.cid);
    }
    template <typename Self, typename Visit>
    static void EachDetailField(Self& f, Visit&& visit) {
        visit("subCategories", f.subCategories);
        visit("classCategory", f.classCategory);
        visit("sdkVersion", f.sdkVersion);
        visit("classFlags", f.classFlags);
        visit("cardinality", f.cardinality);
        visit("buses", f.buses);
        visit("email", f.email);
        visit("factoryFlags", f.factoryFlags);
    }
};
