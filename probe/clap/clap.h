// The part of the CLAP plug-in interface a scan uses, declared from the
// published interface documentation: the file's entry, the plug-in factory,
// the descriptor, the host and the plug-in, and the audio and note ports.
// Every function uses the C calling convention.
#pragma once

#include <cstdint>

namespace clap {

#if defined(_WIN64)
#define CLAP_CALL
#else
#define CLAP_CALL __cdecl
#endif

struct Version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// The version this host is written for; a plug-in of major 0 is a
// pre-release whose interface may differ.
constexpr Version kHostVersion = {1, 2, 0};

struct Entry {
    Version clapVersion;
    bool(CLAP_CALL* init)(const char* pluginPath);
    void(CLAP_CALL* deinit)();
    const void*(CLAP_CALL* getFactory)(const char* factoryId);
};

constexpr char kEntryName[] = "clap_entry";
constexpr char kPluginFactoryId[] = "clap.plugin-factory";
constexpr char kAudioPortsId[] = "clap.audio-ports";
constexpr char kNotePortsId[] = "clap.note-ports";
// Host extensions a plug-in may ask for as it starts.
constexpr char kLogId[] = "clap.log";
constexpr char kThreadCheckId[] = "clap.thread-check";

// An id that names nothing, such as a port with no in-place partner.
constexpr uint32_t kInvalidId = 0xFFFFFFFF;

struct Descriptor {
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features;  // ends with a null pointer
};

struct Host {
    Version clapVersion;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void*(CLAP_CALL* getExtension)(const Host* host, const char* extensionId);
    void(CLAP_CALL* requestRestart)(const Host* host);
    void(CLAP_CALL* requestProcess)(const Host* host);
    void(CLAP_CALL* requestCallback)(const Host* host);
};

struct Plugin {
    const Descriptor* desc;
    void* pluginData;
    bool(CLAP_CALL* init)(const Plugin* plugin);
    void(CLAP_CALL* destroy)(const Plugin* plugin);
    bool(CLAP_CALL* activate)(const Plugin* plugin, double sampleRate, uint32_t minFrames,
                              uint32_t maxFrames);
    void(CLAP_CALL* deactivate)(const Plugin* plugin);
    bool(CLAP_CALL* startProcessing)(const Plugin* plugin);
    void(CLAP_CALL* stopProcessing)(const Plugin* plugin);
    void(CLAP_CALL* reset)(const Plugin* plugin);
    int32_t(CLAP_CALL* process)(const Plugin* plugin, const void* process);
    const void*(CLAP_CALL* getExtension)(const Plugin* plugin, const char* extensionId);
    void(CLAP_CALL* onMainThread)(const Plugin* plugin);
};

struct PluginFactory {
    uint32_t(CLAP_CALL* getPluginCount)(const PluginFactory* factory);
    const Descriptor*(CLAP_CALL* getPluginDescriptor)(const PluginFactory* factory, uint32_t index);
    const Plugin*(CLAP_CALL* createPlugin)(const PluginFactory* factory, const Host* host,
                                           const char* pluginId);
};

constexpr uint32_t kNameSize = 256;

// The main input or output port, always at index 0.
constexpr uint32_t kAudioPortIsMain = 1;
// Port types of the usual layouts; a port of any other layout may have none.
constexpr char kPortMono[] = "mono";
constexpr char kPortStereo[] = "stereo";

struct AudioPortInfo {
    uint32_t id;
    char name[kNameSize];
    uint32_t flags;
    uint32_t channelCount;
    const char* portType;
    uint32_t inPlacePair;
};

struct AudioPorts {
    uint32_t(CLAP_CALL* count)(const Plugin* plugin, bool isInput);
    bool(CLAP_CALL* get)(const Plugin* plugin, uint32_t index, bool isInput, AudioPortInfo* info);
};

// Note dialects a note port takes or sends.
constexpr uint32_t kDialectClap = 1;
constexpr uint32_t kDialectMidi = 2;
constexpr uint32_t kDialectMidiMpe = 4;
constexpr uint32_t kDialectMidi2 = 8;

struct NotePortInfo {
    uint32_t id;
    uint32_t supportedDialects;
    uint32_t preferredDialect;
    char name[kNameSize];
};

struct NotePorts {
    uint32_t(CLAP_CALL* count)(const Plugin* plugin, bool isInput);
    bool(CLAP_CALL* get)(const Plugin* plugin, uint32_t index, bool isInput, NotePortInfo* info);
};

}  // namespace clap
