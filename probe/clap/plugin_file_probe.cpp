/*
 * Probes a loaded CLAP file through its exported clap_entry. EnterClapFile and LeaveClapFile run
 * the entry's init and deinit around the file's use, and FindClapFactory gets its plug-in factory.
 * ProbeClapFile then either lists the factory's plug-ins by id and name, or describes one: it
 * copies the descriptor's texts into the result, then creates the plug-in with our host,
 * initializes it, sums its audio channels and note dialects from its port extensions, and destroys
 * it. Each pointer the plug-in hands back is checked as readable and each function pointer as code
 * before use, and each call goes through CallPlugin under the name a crash is charged to.
 */
#include "probe/clap/plugin_file_probe.h"

#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "channel/message_channel.h"
#include "foundation/text.h"
#include "probe/clap/clap.h"
#include "probe/clap/clap_host.h"
#include "probe/guarded_buffer.h"
#include "probe/memory_check.h"
#include "probe/plugin_call.h"
#include "protocol/wire.h"

namespace {

using namespace clap;

// IsClapPath compares this case-insensitively with the path's tail.
constexpr wchar_t kClapExtension[] = L".clap";
// More plug-ins, ports or features than any real file has: a count past
// these is nonsense, and asking for each would take for ever.
constexpr uint32_t kMaxPlugins = 1024;
constexpr uint32_t kMaxPorts = 1024;
constexpr int kMaxFeatures = 64;
// Also the size of each id buffer handed to DescriptorAt, so an id that does not fit is cut, and
// DescriptorAt then refuses it.
constexpr size_t kTextRoom = 513;  // the 512 bytes a report keeps of a text
// The largest room Text can use: its stack copy has this size, and a larger room asked for is
// clamped to it.
constexpr size_t kDescriptionRoom = 2049;

// Formats a pointer for error and warning texts; a null pointer gives "0x0".
CCountedStringW Address(const void* pointer) {
    return Format(L"0x%I64X",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
}

// Checks only the first byte, that is, the page where the function starts.
bool IsCode(const void* function) {
    return IsMemory(function, 1, kExecutable);
}

// A text the plug-in points to, bounded; empty when null or unreadable.
CCountedStringW Text(const char* text, size_t room = kTextRoom) {
    // The cut flag is ignored here: a long text is kept truncated rather than refused, unlike an
    // id. For a feature, room 129 copies at most 129 bytes; a room above 2049 would be clamped to
    // 2049.
    char copy[kDescriptionRoom];
    bool cut = false;
    if (!CopyPluginText(text, copy, room < sizeof(copy) ? room : sizeof(copy), &cut)) {
        return CCountedStringW();
    }
    return Widen(copy);
}

// Bytes below 0x20 and DEL count; the unsigned cast lets UTF-8 bytes of 0x80 and above pass. The
// text must be zero-terminated.
bool HasControlCharacters(const char* text) {
    for (; *text; ++text) {
        if (static_cast<unsigned char>(*text) < 0x20 || *text == 0x7F) {
            return true;
        }
    }
    return false;
}

// The entry the file exports, when it is one we may call; else null with
// the reason.
const Entry* UsableEntry(HMODULE module, CCountedStringW* error) {
    // The checks run in order and stop at the first failure: exported, readable, a non-zero major
    // version, then its three functions are code. Every caller calls this anew, so the entry is
    // checked again each time it is used.
    auto entry = reinterpret_cast<const Entry*>(GetProcAddress(module, kEntryName));
    if (!entry) {
        *error = Format(L"Not a CLAP plug-in: it exports no clap_entry");
        return nullptr;
    }
    if (!IsMemory(entry, sizeof(Entry), kReadable)) {
        *error = Format(L"Its clap_entry is not readable (%s)", Address(entry).Get());
        return nullptr;
    }
    // A major version of 0 is refused before any of the entry's functions is touched.
    if (entry->clapVersion.major == 0) {
        *error = Format(
            L"It was built for CLAP %u.%u.%u, a pre-release whose interface differs: "
            L"it was not called",
            entry->clapVersion.major, entry->clapVersion.minor, entry->clapVersion.revision);
        return nullptr;
    }
    if (!IsCode(reinterpret_cast<const void*>(entry->init)) ||
        !IsCode(reinterpret_cast<const void*>(entry->deinit)) ||
        !IsCode(reinterpret_cast<const void*>(entry->getFactory))) {
        *error = Format(L"Its clap_entry holds a function that is not code");
        return nullptr;
    }
    return entry;
}

bool EnterClapFile(HMODULE module, const wchar_t* path, CCountedStringW* error) {
    const Entry* entry = UsableEntry(module, error);
    if (!entry) {
        return false;
    }
    // init gets the file's path as UTF-8, or an empty string when the conversion yields null.
    CCountedStringA utf8 = ToUtf8(path);
    LogInfo(L"Calling clap_entry.init...\n");
    // Starts false, so only a true answer from init counts as entered.
    bool entered = false;
    CallPlugin("clap_entry.init", [&] { entered = entry->init(utf8.Get() ? utf8.Get() : ""); });
    if (!entered) {
        *error = Format(L"Its clap_entry.init failed");
    }
    return entered;
}

void LeaveClapFile(HMODULE module) {
    // The reason is discarded: leaving reports nothing, and deinit is called only while the entry
    // still passes every check.
    CCountedStringW ignored;
    const Entry* entry = UsableEntry(module, &ignored);
    if (entry) {
        LogInfo(L"Calling clap_entry.deinit...\n");
        CallPlugin("clap_entry.deinit", [&] { entry->deinit(); });
    }
}

// The entry's version, then its plug-in factory.
const PluginFactory* Factory(HMODULE module, ClapFileResult& result) {
    // The version is recorded only for a usable entry; FindClapFactory then checks the entry again
    // and writes its own reason into the same error.
    if (const Entry* entry = UsableEntry(module, &result.error)) {
        result.entryVersion = Format(L"%u.%u.%u", entry->clapVersion.major,
                                     entry->clapVersion.minor, entry->clapVersion.revision);
    }
    return FindClapFactory(module, &result.error);
}

// Descriptor i, when it is there to be read and has an id that can be asked
// for in a request of its own; null otherwise (said in a warning).
const Descriptor* DescriptorAt(const PluginFactory* factory, uint32_t index, char* id,
                               size_t idRoom) {
    // The descriptor must be readable before its id is copied, and the id must be non-empty, uncut
    // and free of control characters.
    const Descriptor* descriptor = nullptr;
    CallPlugin("clap_plugin_factory.get_plugin_descriptor",
               [&] { descriptor = factory->getPluginDescriptor(factory, index); });
    bool cut = false;
    if (!descriptor || !IsMemory(descriptor, sizeof(Descriptor), kReadable)) {
        LogWarn(L"The factory gave no readable descriptor for its plug-in %u (%s)\n", index,
                Address(descriptor).Get());
        return nullptr;
    }
    if (!CopyPluginText(descriptor->id, id, idRoom, &cut) || id[0] == 0 || cut ||
        HasControlCharacters(id)) {
        LogWarn(L"The factory's plug-in %u has no usable id: not scanned\n", index);
        return nullptr;
    }
    return descriptor;
}

CCountedStringW Features(const char* const* features) {
    CCountedStringW joined;
    // Walks the null-terminated list for at most 64 slots, checking each slot is readable before
    // reading it; {"instrument", "synthesizer", null} joins to "instrument|synthesizer".
    for (int i = 0; i < kMaxFeatures; ++i) {
        if (!IsMemory(features + i, sizeof(*features), kReadable) || !features[i]) {
            break;
        }
        CCountedStringW feature = Text(features[i], 129);
        joined = joined.IsEmpty() ? feature : Format(L"%s|%s", joined.Get(), feature.Get());
    }
    return joined;
}

// The caller has already checked d is readable and copied its id; each text is bounded, and the
// description gets the larger room.
void TakeDescriptor(const Descriptor* d, const char* id, ClapFileResult& result) {
    result.isPlugin = true;
    result.id = Widen(id);
    result.name = Text(d->name);
    result.vendor = Text(d->vendor);
    result.version = Text(d->version);
    result.description = Text(d->description, kDescriptionRoom);
    result.url = Text(d->url);
    result.manualUrl = Text(d->manualUrl);
    result.supportUrl = Text(d->supportUrl);
    result.features = d->features ? Features(d->features) : CCountedStringW();
}

// The room a plug-in fills with one port's facts; it ends at an
// inaccessible page, so a plug-in that writes past it faults at once.
template <typename T>
T* Room() {
    // One static buffer per T: each call zeroes and returns the same memory, so the facts of one
    // port must be taken before the next call.
    static CGuardedTextBuffer room(sizeof(T));
    return reinterpret_cast<T*>(room.Clear());
}

// The extension's two functions, when the plug-in offers it and they are code.
template <typename Ports>
const Ports* PortsOf(const Plugin* plugin, const char* id) {
    // Null when the extension is missing, unreadable, or either of count and get is not code;
    // callers then skip that kind of port, which is no failure.
    const void* extension = nullptr;
    CallPlugin("clap_plugin.get_extension", [&] { extension = plugin->getExtension(plugin, id); });
    auto ports = static_cast<const Ports*>(extension);
    if (!ports || !IsMemory(ports, sizeof(Ports), kReadable) ||
        !IsCode(reinterpret_cast<const void*>(ports->count)) ||
        !IsCode(reinterpret_cast<const void*>(ports->get))) {
        return nullptr;
    }
    return ports;
}

// The ports of one direction: how many, and each one's facts handed to take.
template <typename Ports, typename Info, typename Take>
bool ReadPorts(const Plugin* plugin, const Ports* ports, bool isInput, const char* countStep,
               const char* getStep, int32_t* count, Take take, ClapFileResult& result) {
    uint32_t n = 0;
    CallPlugin(countStep, [&] { n = ports->count(plugin, isInput); });
    // A count over 1024 fails the whole description before any port is asked for.
    if (n > kMaxPorts) {
        result.error =
            Format(L"The plug-in reports %u %s ports", n, isInput ? L"input" : L"output");
        return false;
    }
    *count = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
        Info* info = Room<Info>();
        bool got = false;
        CallPlugin(getStep, [&] { got = ports->get(plugin, i, isInput, info); });
        if (got) {
            take(*info);
        }
    }
    return true;
}

bool ReadAllPorts(const Plugin* plugin, ClapFileResult& r) {
    LogInfo(L"Reading its ports...\n");
    if (const AudioPorts* audio = PortsOf<AudioPorts>(plugin, kAudioPortsId)) {
        for (bool isInput : {true, false}) {
            // Channels add up over the ports onto what the result already holds: two stereo input
            // ports give numInputs 4 and audioInputPorts 2. A port claiming more than 4096
            // channels adds nothing.
            int32_t* channels = isInput ? &r.numInputs : &r.numOutputs;
            auto take = [&](const AudioPortInfo& info) {
                *channels +=
                    info.channelCount <= 4096 ? static_cast<int32_t>(info.channelCount) : 0;
            };
            if (!ReadPorts<AudioPorts, AudioPortInfo>(
                    plugin, audio, isInput, "clap_plugin_audio_ports.count",
                    "clap_plugin_audio_ports.get",
                    isInput ? &r.audioInputPorts : &r.audioOutputPorts, take, r)) {
                return false;
            }
        }
    }
    if (const NotePorts* notes = PortsOf<NotePorts>(plugin, kNotePortsId)) {
        for (bool isInput : {true, false}) {
            uint32_t* dialects = isInput ? &r.noteInputDialects : &r.noteOutputDialects;
            // The ports' dialect masks are ORed: masks 0b01 and 0b10 give 0b11.
            auto take = [&](const NotePortInfo& info) { *dialects |= info.supportedDialects; };
            if (!ReadPorts<NotePorts, NotePortInfo>(
                    plugin, notes, isInput, "clap_plugin_note_ports.count",
                    "clap_plugin_note_ports.get", isInput ? &r.noteInputPorts : &r.noteOutputPorts,
                    take, r)) {
                return false;
            }
        }
    }
    // A plug-in with neither extension keeps its counts and still counts as described.
    return true;
}

// Creates the plug-in with our host, initializes it, reads its ports and
// destroys it, as a host would.
bool ProbePlugin(const PluginFactory* factory, const char* id, ClapFileResult& result) {
    // Before init, a created plug-in that fails its checks is left without a destroy call; once
    // init has been called, destroy follows whatever init answered.
    LogInfo(L"Creating the plug-in...\n");
    const Plugin* plugin = nullptr;
    CallPlugin("clap_plugin_factory.create_plugin",
               [&] { plugin = factory->createPlugin(factory, ClapHost(), id); });
    if (!plugin) {
        result.error = Format(L"The factory did not create the plug-in");
        return false;
    }
    if (!ClapPluginUsableBeforeInit(plugin)) {
        result.error =
            Format(L"create_plugin returned an invalid plug-in (%s)", Address(plugin).Get());
        return false;
    }
    LogInfo(L"Initializing the plug-in...\n");
    bool initialized = false;
    CallPlugin("clap_plugin.init", [&] { initialized = plugin->init(plugin); });
    // Stays false when init refuses, when get_extension is unusable, or when a port count is too
    // large; the plug-in is destroyed in every one of these cases.
    bool described = false;
    if (!initialized) {
        result.error = Format(L"The plug-in refused to initialize (its init returned false)");
    } else if (ClapPluginUsableAfterInit(plugin, &result.error)) {
        described = ReadAllPorts(plugin, result);
    }
    LogInfo(L"Destroying the plug-in...\n");
    CallPlugin("clap_plugin.destroy", [&] { plugin->destroy(plugin); });
    return described;
}

// Its descriptor's facts, then what the plug-in says once made.
bool DescribePlugin(const PluginFactory* factory, const Descriptor* descriptor, const char* id,
                    ClapFileResult& result) {
    // The descriptor's facts stay in the result even when creating or probing the plug-in fails.
    TakeDescriptor(descriptor, id, result);
    LogInfo(L"Plug-in: '%s'\n", result.name.Get() ? result.name.Get() : L"");
    return ProbePlugin(factory, id, result);
}

// Every plug-in listed, in the list's order, each described as a request for
// it alone would, a reason always given for one that could not be.
void DescribeAll(const PluginFactory* factory, uint32_t count, ClapFileResult& result) {
    // Only ids the listing kept are described, each once: described holds the ids already done, so
    // a later duplicate in the factory is skipped.
    CListedPluginVector described;
    for (uint32_t i = 0; i < count; ++i) {
        char id[kTextRoom];
        const Descriptor* descriptor = DescriptorAt(factory, i, id, sizeof(id));
        CCountedStringW wideId = descriptor ? Widen(id) : CCountedStringW();
        if (!descriptor || !ListsId(result.plugins, wideId) || ListsId(described, wideId)) {
            continue;
        }
        described.Add(new CListedPlugin{wideId, CCountedStringW()});
        // Each plug-in gets a result of its own, so one that fails does not stop the rest, and
        // each copies the file's entry version.
        result.described.push_back(std::make_unique<ClapFileResult>());
        ClapFileResult& one = *result.described.back();
        one.entryVersion = result.entryVersion;
        if (!DescribePlugin(factory, descriptor, id, one) && one.error.IsEmpty()) {
            // A failed description always carries a reason, even when the steps set none.
            one.error = Format(L"The plug-in could not be described");
        }
    }
}

}  // namespace

// Pairs the entry's init after loading with its deinit before freeing.
const LibraryHooks kClapHooks = {EnterClapFile, LeaveClapFile};

const PluginFactory* FindClapFactory(HMODULE module, CCountedStringW* error) {
    const Entry* entry = UsableEntry(module, error);
    if (!entry) {
        return nullptr;
    }
    LogInfo(L"Getting the plug-in factory...\n");
    const void* got = nullptr;
    // Asks for the plug-in factory by its id; a null answer means the file offers none.
    CallPlugin("clap_entry.get_factory", [&] { got = entry->getFactory(kPluginFactoryId); });
    auto factory = static_cast<const PluginFactory*>(got);
    if (!factory) {
        *error = Format(L"The file offers no plug-in factory");
        return nullptr;
    }
    if (!IsMemory(factory, sizeof(PluginFactory), kReadable) ||
        !IsCode(reinterpret_cast<const void*>(factory->getPluginCount)) ||
        !IsCode(reinterpret_cast<const void*>(factory->getPluginDescriptor)) ||
        !IsCode(reinterpret_cast<const void*>(factory->createPlugin))) {
        *error = Format(L"get_factory returned an invalid factory (%s)", Address(factory).Get());
        return nullptr;
    }
    return factory;
}

// Some frameworks' CLAP wrappers fill in a plug-in's other functions only in
// init, as they may: a host calls nothing else before it.
bool ClapPluginUsableBeforeInit(const Plugin* plugin) {
    // Only init, destroy and a readable descriptor are required here; get_extension is checked
    // after init by ClapPluginUsableAfterInit.
    return IsMemory(plugin, sizeof(Plugin), kReadable) &&
           IsMemory(plugin->desc, sizeof(Descriptor), kReadable) &&
           IsCode(reinterpret_cast<const void*>(plugin->init)) &&
           IsCode(reinterpret_cast<const void*>(plugin->destroy));
}

bool ClapPluginUsableAfterInit(const Plugin* plugin, CCountedStringW* error) {
    const void* getExtension = reinterpret_cast<const void*>(plugin->getExtension);
    // Null is reported apart from other non-code pointers, so the message says the plug-in left it
    // unset.
    if (!getExtension) {
        *error = Format(L"The plug-in's get_extension is still null after its init");
        return false;
    }
    if (!IsCode(getExtension)) {
        *error =
            Format(L"The plug-in's get_extension is not code (%s)", Address(getExtension).Get());
        return false;
    }
    return true;
}

bool IsClapPath(const wchar_t* path) {
    const size_t length = wcslen(path);
    const size_t extension = wcslen(kClapExtension);
    // A path that is only ".clap" is refused; "Synth.CLAP" matches.
    return length > extension && _wcsicmp(path + length - extension, kClapExtension) == 0;
}

bool ProbeClapFile(HMODULE module, const wchar_t* wantedId, ClapFileResult& result) {
    // The all-members id switches to listing mode first, with each listed plug-in described after.
    const bool all = wantedId && wcscmp(wantedId, wire::kAllMembersW) == 0;
    if (all) {
        wantedId = nullptr;  // listed first, then each described
    }
    const PluginFactory* factory = Factory(module, result);
    if (!factory) {
        return false;
    }
    uint32_t count = 0;
    CallPlugin("clap_plugin_factory.get_plugin_count",
               [&] { count = factory->getPluginCount(factory); });
    // Checked before any descriptor is asked for.
    if (count > kMaxPlugins) {
        result.error = Format(L"The factory reports %u plug-ins", count);
        return false;
    }
    CCountedStringA wanted = ToUtf8(wantedId ? wantedId : L"");
    // An empty or null wanted id means listing.
    const bool listing = !wanted.Get() || wanted.Get()[0] == 0;
    for (uint32_t i = 0; i < count; ++i) {
        char id[kTextRoom];
        const Descriptor* descriptor = DescriptorAt(factory, i, id, sizeof(id));
        if (!descriptor) {
            continue;
        }
        if (!listing) {
            // Ids compare exactly, case included; the first match is described and its result
            // returned, so later duplicates are never reached.
            if (strcmp(id, wanted.Get()) != 0) {
                continue;
            }
            return DescribePlugin(factory, descriptor, id, result);
        }
        CListedPlugin* entry = new CListedPlugin;
        entry->id = Widen(id);
        entry->name = Text(descriptor->name);
        // Of duplicate ids, the first is kept and each later one dropped with a warning.
        if (ListsId(result.plugins, entry->id)) {
            LogWarn(L"The factory lists plug-in %s more than once\n", entry->id.Get());
            delete entry;
            continue;
        }
        result.plugins.Add(entry);
    }
    // Getting here while not listing means no descriptor had the wanted id.
    if (!listing) {
        result.error = Format(L"The file has no plug-in %s", wantedId);
        return false;
    }
    LogInfo(L"Plug-ins: %i\n", result.plugins.Count());
    // Also reached when the count was 0 or every descriptor was unusable.
    if (result.plugins.Count() == 0) {
        result.error = Format(L"The file offers no plug-in");
        return false;
    }
    if (all) {
        // Walks the factory again with the same count.
        DescribeAll(factory, count, result);
    }
    return true;
}
