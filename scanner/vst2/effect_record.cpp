/*
 * Turns a VST 2 server's report into a record's fields and supplies the VST 2 helpers for category
 * names, four-character IDs and shell-listing warnings. FillEffectReport copies the report's
 * key/value text into the record, parsing the hex ID, the category and the channel counts. It then
 * searches the output's info lines for MIDI abilities the server reported as undecided. A category
 * number indexes kCategories for both its name and its kind. ShellListingStopped finds the
 * server's line saying a shell listing was stopped, and ShellCutWarning turns those counts into a
 * warning's text.
 */
#include "scanner/vst2/effect_record.h"

#include <cstdlib>

#include "protocol/wire.h"
#include "scanner/plugin_kind.h"

namespace {

// Each VST 2 category by its number: its name, and the kind it stands for
// to a musician (mastering, spatial, room, surround, restoration and offline
// plug-ins are all effects).
struct Category {
    const char* name;
    const char* kind;
};

// The position is the category number, e.g. 2 gives "Synth" and the instrument kind, so inserting
// an entry would renumber every later one.
const Category kCategories[] = {
    {"Unknown", ""},
    {"Effect", kind::kEffect},
    {"Synth", kind::kInstrument},
    {"Analysis", kind::kAnalyzer},
    {"Mastering", kind::kEffect},
    {"Spacializer", kind::kEffect},
    {"RoomFx", kind::kEffect},
    {"SurroundFx", kind::kEffect},
    {"Restoration", kind::kEffect},
    {"OfflineProcess", kind::kEffect},
    {"Shell", kind::kShell},
    {"Generator", kind::kGenerator},
};
constexpr int kCategoryCount = static_cast<int>(sizeof(kCategories) / sizeof(kCategories[0]));

// Numbers outside the table give an empty kind, as 0 ("Unknown") does, instead of reading past the
// array.
const char* CategoryKind(int category) {
    return category >= 0 && category < kCategoryCount ? kCategories[category].kind : "";
}

// Which MIDI abilities the server reported as yes on an effCanDo answer of 0.
void TakeUndecidedMidi(PluginRecord* record, const RequestOutput& output) {
    // Only lines starting with the prefix count, and either marker may appear in the rest. The
    // flags are only ever set, never cleared.
    const std::string prefix = wire::kMidiUndecided;
    for (const std::string& line : output.info) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            const std::string abilities = line.substr(prefix.size());
            if (abilities.find(wire::kMidiUndecidedReceive) != std::string::npos) {
                record->wantsMidiUndecided = true;
            }
            if (abilities.find(wire::kMidiUndecidedSend) != std::string::npos) {
                record->sendsMidiUndecided = true;
            }
        }
    }
}

// The whole text must parse as a decimal number: "2" gives 2, while "2x" or "" give the fallback.
int ToInt(const std::string& text, int fallback) {
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    return end && *end == 0 && !text.empty() ? static_cast<int>(value) : fallback;
}

void FillFromReport(PluginRecord* record, const ServerReport& report) {
    auto text = [&](const char* key) {
        auto it = report.values.find(key);
        return it == report.values.end() ? std::string() : it->second;
    };
    // The ID is read as hex, and a missing or invalid ID gives 0. FourCharacters then rejects the
    // zero bytes, leaving idText empty, while id keeps the text exactly as received.
    uint32_t id = static_cast<uint32_t>(strtoul(text(wire::key::kId).c_str(), nullptr, 16));
    // A missing or non-numeric category becomes -1, which leaves categoryName and kind as they
    // were.
    int category = ToInt(text(wire::key::kCategory), -1);
    PluginRecord& r = *record;
    r.vst2.id = text(wire::key::kId);
    r.vst2.idText = FourCharacters(id);
    r.name = text(wire::key::kName);
    r.vendor = text(wire::key::kVendor);
    r.vst2.product = text(wire::key::kProduct);
    r.version = text(wire::key::kVersion);
    r.vst2.category = category;
    if (category != -1) {
        r.categoryName = CategoryName(category);
        r.kind = CategoryKind(category);
    }
    // Missing channel counts become 0, and any MIDI or ability value other than exactly "true",
    // missing included, becomes false.
    r.numInputs = ToInt(text(wire::key::kNumInputs), 0);
    r.numOutputs = ToInt(text(wire::key::kNumOutputs), 0);
    r.wantsMidi = text(wire::key::kWantsMidi) == "true";
    r.sendsMidi = text(wire::key::kSendsMidi) == "true";
    r.vst2.audio64 = text(wire::key::kAudio64) == "true";
    r.vst2.synthEdit = text(wire::key::kSynthEdit) == "true";
    r.platform = text(wire::key::kPlatform);
}

}  // namespace

void FillEffectReport(PluginRecord* record, const ServerReport& report,
                      const RequestOutput& output) {
    FillFromReport(record, report);
    TakeUndecidedMidi(record, output);
}

// -1, meaning never determined, gives "", while any other number outside the table, such as 12 or
// -5, gives "Other".
const char* CategoryName(int category) {
    if (category >= 0 && category < kCategoryCount) {
        return kCategories[category].name;
    }
    return category == -1 ? "" : "Other";
}

std::string FourCharacters(uint32_t id) {
    std::string text;
    // Bytes are taken from the highest first, so the text reads in the ID's byte order, from most
    // significant to least.
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((id >> shift) & 0xFF);
        // Where char is signed, bytes from 0x80 up become negative and fail the first test;
        // otherwise they fail the second.
        if (c < 0x20 || c > 0x7E) {
            return std::string();
        }
        text.push_back(c);
    }
    return text;
}

bool ShellListingStopped(const RequestOutput& output, unsigned long* answers,
                         std::string* repeated) {
    // sizeof counts the array's terminating zero, hence the -1. This length holds only while the
    // constant is a char array.
    const size_t length = sizeof(wire::kShellListingStopped) - 1;
    // Only the first matching line is used, and when none matches, answers is left untouched and
    // false is returned.
    for (const std::string& line : output.info) {
        if (line.compare(0, length, wire::kShellListingStopped) == 0) {
            char* end = nullptr;
            *answers = strtoul(line.c_str() + length, &end, 10);
            // "... answers: member 00000033 came again"
            const std::string member = ": member ";
            size_t at = line.find(member);
            if (repeated && at != std::string::npos &&
                line.find(" came again", at) != std::string::npos) {
                *repeated = line.substr(at + member.size(), 8);
            }
            return true;
        }
    }
    return false;
}

// There are three cases. With repeated set, e.g. answers 40, the list is said to go in circles.
// With answers 0 or equal to members, e.g. 100 of 100, the text says more than 100 were listed.
// With answers 120 but members 100, it says the list never ended.
std::string ShellCutWarning(unsigned long answers, size_t members, const std::string& repeated) {
    std::string n = std::to_string(answers);
    if (!repeated.empty()) {
        return "The plug-in answered only shell members it had already listed for " +
               std::to_string(wire::kMaxRepeatedShellAnswers) + " answers in a row (the last " +
               repeated + ", after " + n +
               " answers): its list goes round in circles and was stopped there (" +
               std::to_string(members) + (members == 1 ? " member)" : " members)");
    }
    if (answers == 0 || members == answers) {
        std::string shown = std::to_string(members);
        return "The plug-in listed more than " + shown + " shell members; only the first " + shown +
               " are shown";
    }
    // Some answers repeated a member: fewer members than answers.
    return "The plug-in never ended its shell list; only its first " + n + " answers were read (" +
           std::to_string(members) + " different members)";
}
