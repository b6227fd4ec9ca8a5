/*
 * Gives generic code one place to ask about plug-in formats: every lookup walks AllFormats, a
 * fixed list of the three descriptors, matching by enum, by a record's word or by file extension.
 * Where a lookup must return a reference and finds nothing, it falls back to the first descriptor.
 */
#include "scanner/plugin_formats.h"

#include <algorithm>

#include "foundation/path_text.h"

const std::vector<const FormatDescriptor*>& AllFormats() {
    // Built once on first call; this order fixes each format's position and the index of its
    // counts.
    static const std::vector<const FormatDescriptor*> formats = {&EffectFormat(), &ModuleFormat(),
                                                                 &PluginFileFormat()};
    return formats;
}

const FormatDescriptor& DescriptorOf(PluginFormat format) {
    for (const FormatDescriptor* descriptor : AllFormats()) {
        if (descriptor->format == format) {
            return *descriptor;
        }
    }
    // An enum value with no descriptor gets the first one rather than nothing.
    return *AllFormats().front();
}

const FormatDescriptor* FormatNamed(const std::string& word) {
    for (const FormatDescriptor* descriptor : AllFormats()) {
        if (word == descriptor->word) {
            return descriptor;
        }
    }
    return nullptr;
}

const FormatDescriptor& FormatCountedAs(const std::string& word) {
    const FormatDescriptor* format = FormatNamed(word);
    return format ? *format : *AllFormats().front();
}

int FormatPosition(const FormatDescriptor& format) {
    const auto& formats = AllFormats();
    // Returns the list's size when the descriptor is not in it.
    return int(std::find(formats.begin(), formats.end(), &format) - formats.begin());
}

const FormatDescriptor* FormatOfFileName(const std::wstring& name) {
    for (const FormatDescriptor* descriptor : AllFormats()) {
        const std::wstring extension = descriptor->extension;
        // The name must be strictly longer than the extension, and only its tail is lower-cased,
        // so a descriptor's extension matches only if stored in lower case.
        if (name.size() > extension.size() &&
            LowerCase(name.substr(name.size() - extension.size())) == extension) {
            return descriptor;
        }
    }
    return nullptr;
}

std::string EntryWords(const FormatDescriptor& format) {
    std::string words;
    for (const std::string& name : format.entryNames) {
        // Joins with " or ", so {"VSTPluginMain", "main"} gives "VSTPluginMain or main".
        words += (words.empty() ? "" : " or ") + name;
    }
    return words;
}
