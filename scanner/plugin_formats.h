// What the scanner knows of each plug-in format outside the records: how its
// files are found and named, where hosts look for them, and how the table,
// the summary and the page count them. Each format describes itself in its
// own folder; the generic code asks these descriptors instead of naming
// formats.
#pragma once

#include <string>
#include <vector>

#include "scanner/record_types.h"

enum class PluginFormat { kVst2, kVst3, kClap };

struct StandardFolder {
    const wchar_t* variable;  // the environment variable of its base: L"CommonProgramFiles"
    const wchar_t* below;     // L"\\VST3"
};

// A call into a plug-in (or a first-use check's step) that begins with
// call, in words: "while processing audio".
struct CheckCallWords {
    const char* call;
    const char* words;
};

struct FormatDescriptor {
    PluginFormat format;
    const char* word;   // the record's "format": "vst3"
    const char* label;  // as people write it: "VST 3"

    // Finding its files.
    const wchar_t* extension;  // L".vst3"
    bool bundles;              // a folder of its extension is one plug-in, a bundle
    // A file of it without the entry point is no plug-in of any format (a
    // DLL); otherwise it stays one of this format that does not work.
    bool noFormatWithoutEntry;
    // The names its entry point is exported by, any one of them.
    std::vector<std::string> entryNames;
    std::vector<StandardFolder> folders;  // where hosts and installers put it, 64-bit first
    const wchar_t* pathVariable;          // its list of folders: L"VST3_PATH"
    // The registry value that names its folder (HKCU and HKLM), or nulls.
    const wchar_t* registryKey;    // L"SOFTWARE\\VST"
    const wchar_t* registryValue;  // L"VSTPluginsPath"

    // Counting and naming its files and the plug-ins inside them.
    const char* fileOne;      // "VST 3 module"
    const char* fileMany;     // "VST 3 modules"
    const char* shortMany;    // "modules": "32-bit modules are skipped"
    const char* summaryKey;   // "modules": its count in the JSON summary
    bool alwaysCounted;       // counted even when none was found (DLLs)
    const char* memberLabel;  // "class": a plug-in inside one, in the table
    bool holdsShellMembers;   // the plug-ins inside are a shell's members

    // The plug-ins a file lists may all be described in one request (the
    // file's path, then ">*"): a report each, naming its plug-in by this
    // key and giving why it could not be described under memberErrorKey.
    // Null where each is asked for in a request of its own.
    const char* memberIdKey;
    const char* memberErrorKey;

    // Checks a finished answer on a bundle's binary against what the bundle
    // says of itself (a file's record with the plug-ins its answer listed,
    // or one member's, memberId its id); null where a format has no such
    // word of its own.
    void (*compareWithBundle)(PluginRecord* record, const std::vector<PluginRecord>& listed,
                              const std::wstring& bundle, const std::string& memberId);

    // Its first-use check's calls in words, the longest first where one
    // begins another; ends with a null call.
    const CheckCallWords* checkWords;
};

constexpr int kFormatCount = 3;

// Every format, in the order they are listed, searched and counted.
const std::vector<const FormatDescriptor*>& AllFormats();
const FormatDescriptor& DescriptorOf(PluginFormat format);
// The format a record names; null for none and for one this scanner does not
// know (written by a newer one).
const FormatDescriptor* FormatNamed(const std::string& word);
// The format a file whose record names this word is counted with: its own,
// else (none, or one unknown) the first, the DLLs.
const FormatDescriptor& FormatCountedAs(const std::string& word);
// Where a format stands in AllFormats: the index of its counts.
int FormatPosition(const FormatDescriptor& format);
// The format whose files have the extension of this name; null for none.
const FormatDescriptor* FormatOfFileName(const std::wstring& name);

// Its entry point's names as a record's words say them: "VSTPluginMain or main".
std::string EntryWords(const FormatDescriptor& format);

// Each format's own, in its folder.
const FormatDescriptor& EffectFormat();
const FormatDescriptor& ModuleFormat();
const FormatDescriptor& PluginFileFormat();
