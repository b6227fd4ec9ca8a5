// What only a CLAP record holds, beside what every format describes: the
// file's entry version, and for one of its plug-ins its id, descriptor texts
// and ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A plug-in's port counts as FillClapReport reads them; noteInputTakesMidi is not read as a count
// but derived there from the note input dialect bits.
struct PortCounts {
    int64_t audioInputs = 0;
    int64_t audioOutputs = 0;
    int64_t noteInputs = 0;
    int64_t noteOutputs = 0;
    int64_t noteInputDialects = 0;
    int64_t noteOutputDialects = 0;
    bool noteInputTakesMidi = false;

    // Self is a template parameter, so one list of fields serves both a const and a mutable
    // PortCounts; each field is passed with its name, in declaration order, and a field added to
    // the struct needs a line here or no visitor sees it.
    template <typename Self, typename Visit>
    static void EachField(Self& p, Visit&& visit) {
        visit("audioInputs", p.audioInputs);
        visit("audioOutputs", p.audioOutputs);
        visit("noteInputs", p.noteInputs);
        visit("noteOutputs", p.noteOutputs);
        visit("noteInputDialects", p.noteInputDialects);
        visit("noteOutputDialects", p.noteOutputDialects);
        visit("noteInputTakesMidi", p.noteInputTakesMidi);
    }
};

// Each field is optional: FillClapReport always sets entryVersion, but sets the others only for a
// report that carries a plug-in id, so a file's own record holds the entry version alone.
struct PluginFileFacts {
    std::optional<std::string> entryVersion;  // the file's clap_entry
    std::optional<std::string> pluginId;      // a plug-in's
    std::optional<std::string> description;
    std::optional<std::string> manualUrl;
    std::optional<std::string> supportUrl;
    std::optional<std::vector<std::string>> features;
    std::optional<PortCounts> ports;

    // Fields are split between two visitor lists, identity and detail, so a new field must go into
    // exactly one of them.
    template <typename Self, typename Visit>
    static void EachIdentityField(Self& f, Visit&& visit) {
        visit("entryVersion", f.entryVersion);
        visit("pluginId", f.pluginId);
    }
    template <typename Self, typename Visit>
    static void EachDetailField(Self& f, Visit&& visit) {
        visit("description", f.description);
        visit("manualUrl", f.manualUrl);
        visit("supportUrl", f.supportUrl);
        visit("features", f.features);
        visit("ports", f.ports);
    }
};
