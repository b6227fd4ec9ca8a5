// The CLAP plug-in interface as far as a scan and a first-use check use it,
// declared from the published interface documentation: the file's entry,
// the plug-in factory, the descriptor, the host and the plug-in, the audio
// and note ports, processing with its buffers and events, and the params,
// state and gui extensions. Every function uses the C calling convention.
#pragma once

#include <cstddef>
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
constexpr char kParamsId[] = "clap.params";
constexpr char kStateId[] = "clap.state";
constexpr char kGuiId[] = "clap.gui";
constexpr char kTailId[] = "clap.tail";
constexpr char kLatencyId[] = "clap.latency";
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

// The host's side of extensions, each under the id of its plug-in side
// (kParamsId, kStateId, kLatencyId) or its own (kLogId, kThreadCheckId).
struct HostLog {
    void(CLAP_CALL* log)(const Host* host, int32_t severity, const char* message);
};
constexpr int32_t kLogWarning = 2;
constexpr int32_t kLogHostMisbehaving = 5;

struct HostThreadCheck {
    bool(CLAP_CALL* isMainThread)(const Host* host);
    bool(CLAP_CALL* isAudioThread)(const Host* host);
};

// rescan's flag that all a host knows of the parameters is void: only while
// the plug-in is deactivated.
constexpr uint32_t kParamRescanAll = 1 << 3;

struct HostParams {
    void(CLAP_CALL* rescan)(const Host* host, uint32_t flags);
    void(CLAP_CALL* clear)(const Host* host, uint32_t paramId, uint32_t flags);
    void(CLAP_CALL* requestFlush)(const Host* host);
};

struct HostState {
    void(CLAP_CALL* markDirty)(const Host* host);
};

struct HostLatency {
    void(CLAP_CALL* changed)(const Host* host);
};

struct Process;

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
    int32_t(CLAP_CALL* process)(const Plugin* plugin, const Process* process);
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
constexpr uint32_t kAudioPortSupports64Bits = 1 << 1;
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

// What process answers.
constexpr int32_t kProcessError = 0;
constexpr int32_t kProcessContinue = 1;
constexpr int32_t kProcessContinueIfNotQuiet = 2;
constexpr int32_t kProcessTail = 3;
constexpr int32_t kProcessSleep = 4;

// One port's channels for one call: 32-bit samples in data32, or 64-bit in
// data64, the other null. Bit i of constantMask: channel i holds one value.
struct AudioBuffer {
    float** data32;
    double** data64;
    uint32_t channelCount;
    uint32_t latency;
    uint64_t constantMask;
};

// Every event starts with this header; size counts the whole event.
struct EventHeader {
    uint32_t size;
    uint32_t time;  // the frame within the block
    uint16_t spaceId;
    uint16_t type;
    uint32_t flags;
};

constexpr uint16_t kCoreEventSpaceId = 0;

// Event types of the core space that a check sends.
constexpr uint16_t kEventNoteOn = 0;
constexpr uint16_t kEventNoteOff = 1;
constexpr uint16_t kEventParamValue = 5;
constexpr uint16_t kEventMidi = 10;

// Note on or off; -1 in an id or index means any.
struct EventNote {
    EventHeader header;
    int32_t noteId;
    int16_t portIndex;
    int16_t channel;
    int16_t key;
    double velocity;  // 0 to 1
};

// A MIDI 1.0 message of up to three bytes.
struct EventMidi {
    EventHeader header;
    uint16_t portIndex;
    uint8_t data[3];
};

// A parameter set to a value at a frame; -1 in an id or index means every
// note, key, channel and port.
struct EventParamValue {
    EventHeader header;
    uint32_t paramId;
    void* cookie;  // the one its ParamInfo gave, or null
    int32_t noteId;
    int16_t portIndex;
    int16_t channel;
    int16_t key;
    double value;
};

struct InputEvents {
    void* ctx;
    uint32_t(CLAP_CALL* size)(const InputEvents* list);
    const EventHeader*(CLAP_CALL* get)(const InputEvents* list, uint32_t index);
};

struct OutputEvents {
    void* ctx;
    bool(CLAP_CALL* tryPush)(const OutputEvents* list, const EventHeader* event);
};

// One call of process. transport null: a free-running host with no
// transport; steadyTime -1 when the host keeps no sample count.
struct Process {
    int64_t steadyTime;
    uint32_t framesCount;
    const void* transport;
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    uint32_t audioInputsCount;
    uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

// The longest module path of a parameter, terminator included.
constexpr uint32_t kPathSize = 1024;

struct ParamInfo {
    uint32_t id;
    uint32_t flags;
    void* cookie;
    char name[kNameSize];
    char module[kPathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

// ParamInfo's flags a host reads.
constexpr uint32_t kParamIsStepped = 1 << 0;
constexpr uint32_t kParamIsReadOnly = 1 << 3;
constexpr uint32_t kParamIsBypass = 1 << 4;

struct Params {
    uint32_t(CLAP_CALL* count)(const Plugin* plugin);
    bool(CLAP_CALL* getInfo)(const Plugin* plugin, uint32_t index, ParamInfo* info);
    bool(CLAP_CALL* getValue)(const Plugin* plugin, uint32_t id, double* value);
    bool(CLAP_CALL* valueToText)(const Plugin* plugin, uint32_t id, double value, char* text,
                                 uint32_t capacity);
    bool(CLAP_CALL* textToValue)(const Plugin* plugin, uint32_t id, const char* text,
                                 double* value);
    void(CLAP_CALL* flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

// Streams a plug-in saves its state into and loads it from. Each call moves
// up to size bytes and answers how many it moved: 0 at the end, negative on
// an error.
struct InputStream {
    void* ctx;
    int64_t(CLAP_CALL* read)(const InputStream* stream, void* buffer, uint64_t size);
};

struct OutputStream {
    void* ctx;
    int64_t(CLAP_CALL* write)(const OutputStream* stream, const void* buffer, uint64_t size);
};

struct State {
    bool(CLAP_CALL* save)(const Plugin* plugin, const OutputStream* stream);
    bool(CLAP_CALL* load)(const Plugin* plugin, const InputStream* stream);
};

// The plug-in's tail in samples; INT32_MAX and above: it never ends.
struct Tail {
    uint32_t(CLAP_CALL* get)(const Plugin* plugin);
};
constexpr uint32_t kEndlessTail = 0x7FFFFFFF;

// The window system an editor is embedded with on Windows.
constexpr char kWindowApiWin32[] = "win32";

struct Window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;  // an HWND
        void* ptr;
    };
};

struct GuiResizeHints {
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    uint32_t aspectRatioWidth;
    uint32_t aspectRatioHeight;
};

struct Gui {
    bool(CLAP_CALL* isApiSupported)(const Plugin* plugin, const char* api, bool isFloating);
    bool(CLAP_CALL* getPreferredApi)(const Plugin* plugin, const char** api, bool* isFloating);
    bool(CLAP_CALL* create)(const Plugin* plugin, const char* api, bool isFloating);
    void(CLAP_CALL* destroy)(const Plugin* plugin);
    bool(CLAP_CALL* setScale)(const Plugin* plugin, double scale);
    bool(CLAP_CALL* getSize)(const Plugin* plugin, uint32_t* width, uint32_t* height);
    bool(CLAP_CALL* canResize)(const Plugin* plugin);
    bool(CLAP_CALL* getResizeHints)(const Plugin* plugin, GuiResizeHints* hints);
    bool(CLAP_CALL* adjustSize)(const Plugin* plugin, uint32_t* width, uint32_t* height);
    bool(CLAP_CALL* setSize)(const Plugin* plugin, uint32_t width, uint32_t height);
    bool(CLAP_CALL* setParent)(const Plugin* plugin, const Window* window);
    bool(CLAP_CALL* setTransient)(const Plugin* plugin, const Window* window);
    void(CLAP_CALL* suggestTitle)(const Plugin* plugin, const char* title);
    bool(CLAP_CALL* show)(const Plugin* plugin);
    bool(CLAP_CALL* hide)(const Plugin* plugin);
};

// The documented layouts, where a mistake would shift what a plug-in reads.
static_assert(sizeof(EventHeader) == 16, "event header");
static_assert(offsetof(EventNote, velocity) == 32 && sizeof(EventNote) == 40, "note event");
static_assert(offsetof(EventMidi, data) == 18 && sizeof(EventMidi) == 24, "MIDI event");
static_assert(offsetof(EventParamValue, value) == 32 + 2 * sizeof(void*) &&
                  sizeof(EventParamValue) == 40 + 2 * sizeof(void*),
              "parameter value event");
static_assert(offsetof(ParamInfo, minValue) == 1296 && sizeof(ParamInfo) == 1320, "param info");
static_assert(offsetof(AudioBuffer, constantMask) == 8 + 2 * sizeof(void*), "audio buffer");
static_assert(sizeof(Window) == 2 * sizeof(void*), "window");

}  // namespace clap
