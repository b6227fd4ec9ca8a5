// The part of the VST 3 module interface a scan uses, declared from the
// published interface documentation: the module's exports, the plug-in
// factory (versions 1 to 3), the component, the stream its state goes
// through and the host application. What a first-use check uses beyond
// these is in vst3_processing.h and vst3_editing.h.
//
// The interfaces are COM-style: each begins with queryInterface, addRef and
// release, and methods follow in declaration order with no virtual
// destructor, so the compiler's vtable is the layout modules expect. On x86
// methods use the system's COM convention (__stdcall).
#pragma once

#include <cstdint>

namespace vst3 {

#if defined(_WIN64)
#define VST3_METHOD
#else
#define VST3_METHOD __stdcall
#endif

using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using char16 = char16_t;
using tresult = int32_t;

// Results as Windows modules give them (COM's HRESULT values).
constexpr tresult kResultOk = 0;
constexpr tresult kResultFalse = 1;
constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001);
constexpr tresult kNoInterface = static_cast<tresult>(0x80004002);
constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057);
constexpr tresult kInternalError = static_cast<tresult>(0x80004005);
constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFF);
constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000E);

// A 16-byte interface or class id. On Windows its bytes are a COM GUID: the
// first 32-bit word and the two 16-bit halves of the second little-endian,
// the last eight bytes in order.
struct Uid {
    unsigned char bytes[16];
};

constexpr Uid MakeUid(uint32 w1, uint32 w2, uint32 w3, uint32 w4) {
    return Uid{{static_cast<unsigned char>(w1), static_cast<unsigned char>(w1 >> 8),
                static_cast<unsigned char>(w1 >> 16), static_cast<unsigned char>(w1 >> 24),
                static_cast<unsigned char>(w2 >> 16), static_cast<unsigned char>(w2 >> 24),
                static_cast<unsigned char>(w2), static_cast<unsigned char>(w2 >> 8),
                static_cast<unsigned char>(w3 >> 24), static_cast<unsigned char>(w3 >> 16),
                static_cast<unsigned char>(w3 >> 8), static_cast<unsigned char>(w3),
                static_cast<unsigned char>(w4 >> 24), static_cast<unsigned char>(w4 >> 16),
                static_cast<unsigned char>(w4 >> 8), static_cast<unsigned char>(w4)}};
}

// The four 32-bit words of the usual notation, back from the bytes.
inline void UidWords(const unsigned char* b, uint32 words[4]) {
    words[0] = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32>(b[3]) << 24;
    words[1] = static_cast<uint32>(b[5]) << 24 | b[4] << 16 | b[7] << 8 | b[6];
    words[2] = static_cast<uint32>(b[8]) << 24 | b[9] << 16 | b[10] << 8 | b[11];
    words[3] = static_cast<uint32>(b[12]) << 24 | b[13] << 16 | b[14] << 8 | b[15];
}

constexpr Uid kFUnknownIid = MakeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
constexpr Uid kPluginBaseIid = MakeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
constexpr Uid kPluginFactoryIid = MakeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
constexpr Uid kPluginFactory2Iid = MakeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
constexpr Uid kPluginFactory3Iid = MakeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
constexpr Uid kComponentIid = MakeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
constexpr Uid kHostApplicationIid = MakeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
constexpr Uid kBStreamIid = MakeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

class FUnknown {
  public:
    virtual tresult VST3_METHOD queryInterface(const char* iid, void** obj) = 0;
    virtual uint32 VST3_METHOD addRef() = 0;
    virtual uint32 VST3_METHOD release() = 0;
};

struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32 flags;
};

struct PClassInfo {
    unsigned char cid[16];
    int32 cardinality;
    char category[32];
    char name[64];
};

struct PClassInfo2 {
    unsigned char cid[16];
    int32 cardinality;
    char category[32];
    char name[64];
    uint32 classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

struct PClassInfoW {
    unsigned char cid[16];
    int32 cardinality;
    char category[32];
    char16 name[64];
    uint32 classFlags;
    char subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

static_assert(sizeof(PFactoryInfo) == 452, "PFactoryInfo layout");
static_assert(sizeof(PClassInfo) == 116, "PClassInfo layout");
static_assert(sizeof(PClassInfo2) == 440, "PClassInfo2 layout");
static_assert(sizeof(PClassInfoW) == 696, "PClassInfoW layout");

// The category of the classes that are audio plug-ins.
constexpr char kAudioModuleClass[] = "Audio Module Class";
// A cardinality meaning "as many instances as wanted".
constexpr int32 kManyInstances = 0x7FFFFFFF;

class IPluginFactory : public FUnknown {
  public:
    virtual tresult VST3_METHOD getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 VST3_METHOD countClasses() = 0;
    virtual tresult VST3_METHOD getClassInfo(int32 index, PClassInfo* info) = 0;
    virtual tresult VST3_METHOD createInstance(const char* cid, const char* iid, void** obj) = 0;
};

class IPluginFactory2 : public IPluginFactory {
  public:
    virtual tresult VST3_METHOD getClassInfo2(int32 index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
  public:
    virtual tresult VST3_METHOD getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult VST3_METHOD setHostContext(FUnknown* context) = 0;
};

// Methods of each factory interface, its bases' included.
constexpr int kPluginFactoryMethods = 3 + 4;
constexpr int kPluginFactory2Methods = kPluginFactoryMethods + 1;
constexpr int kPluginFactory3Methods = kPluginFactory2Methods + 2;

class IPluginBase : public FUnknown {
  public:
    virtual tresult VST3_METHOD initialize(FUnknown* context) = 0;
    virtual tresult VST3_METHOD terminate() = 0;
};

// A stream of bytes with one position for reading and writing.
class IBStream : public FUnknown {
  public:
    virtual tresult VST3_METHOD read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult VST3_METHOD write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult VST3_METHOD seek(int64 position, int32 mode, int64* result) = 0;
    virtual tresult VST3_METHOD tell(int64* position) = 0;
};

enum SeekMode : int32 { kSeekSet = 0, kSeekCurrent = 1, kSeekEnd = 2 };

enum MediaType : int32 { kAudio = 0, kEvent = 1 };
enum BusDirection : int32 { kInput = 0, kOutput = 1 };
enum BusType : int32 { kMainBus = 0, kAuxBus = 1 };

struct BusInfo {
    int32 mediaType;
    int32 direction;
    int32 channelCount;
    char16 name[128];
    int32 busType;
    uint32 flags;
};

static_assert(sizeof(BusInfo) == 276, "BusInfo layout");

class IComponent : public IPluginBase {
  public:
    virtual tresult VST3_METHOD getControllerClassId(char* classId) = 0;
    virtual tresult VST3_METHOD setIoMode(int32 mode) = 0;
    virtual int32 VST3_METHOD getBusCount(int32 type, int32 direction) = 0;
    virtual tresult VST3_METHOD getBusInfo(int32 type, int32 direction, int32 index,
                                           BusInfo& bus) = 0;
    virtual tresult VST3_METHOD getRoutingInfo(void* in, void* out) = 0;
    virtual tresult VST3_METHOD activateBus(int32 type, int32 direction, int32 index,
                                            unsigned char state) = 0;
    virtual tresult VST3_METHOD setActive(unsigned char state) = 0;
    virtual tresult VST3_METHOD setState(IBStream* state) = 0;
    virtual tresult VST3_METHOD getState(IBStream* state) = 0;
};

// Methods of the component, its bases' included.
constexpr int kComponentMethods = 3 + 2 + 9;

class IHostApplication : public FUnknown {
  public:
    virtual tresult VST3_METHOD getName(char16 name[128]) = 0;
    virtual tresult VST3_METHOD createInstance(char* cid, char* iid, void** obj) = 0;
};

// The module's exports. GetPluginFactory uses the COM convention on x86;
// InitDll and ExitDll, when present, the C one.
using GetFactoryProc = IPluginFactory*(VST3_METHOD*)();
using ModuleEntryProc = bool (*)();

constexpr char kGetFactoryName[] = "GetPluginFactory";
constexpr char kInitDllName[] = "InitDll";
constexpr char kExitDllName[] = "ExitDll";

}  // namespace vst3
