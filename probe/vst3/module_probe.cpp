/*
 * Examines a loaded VST 3 module: gets and validates its factory, queries factory versions 2 and
 * 3, reads the factory's own facts and class count, then lists the audio classes, describes one
 * class by id, or describes every listed class. Describing a class creates its component,
 * initializes it with the shared host context, reads its bus counts and ends it. CFactory holds
 * the factory references for the whole probe and releases them when ProbeModule returns. Every bad
 * count or invalid object becomes a reason in result.error.
 */
#include "probe/vst3/module_probe.h"

#include <cstring>
#include <cwchar>

#include "channel/message_channel.h"
#include "foundation/text.h"
#include "probe/plugin_call.h"
#include "probe/vst3/host_application.h"
#include "probe/vst3/plugin_object.h"
#include "probe/vst3/vst3.h"
#include "protocol/wire.h"
#include "protocol/vst3_bundle.h"

namespace {

using namespace vst3;

#if defined(_WIN64)
constexpr const wchar_t* kBundleArchFolder = vst3bundle::kX64Folder;
constexpr wchar_t kBundleArchWords[] = L"64-bit";
#else
constexpr const wchar_t* kBundleArchFolder = vst3bundle::kX86Folder;
constexpr wchar_t kBundleArchWords[] = L"32-bit";
#endif
constexpr wchar_t kModuleExtension[] = L".vst3";

// More classes or buses than any real module has: a count past these is
// nonsense, and asking for each would take for ever.
constexpr int32 kMaxClasses = 1024;
constexpr int32 kMaxBuses = 1024;

// A text field up to its first NUL, or whole when the module left none.
template <size_t N>
CCountedStringW Text(const char (&field)[N]) {
    // One extra byte so a field the module filled completely still ends in a NUL: a 64-byte field
    // with no NUL gives all 64 characters.
    char copy[N + 1];
    size_t n = strnlen(field, N);
    memcpy(copy, field, n);
    copy[n] = 0;
    return Widen(copy);
}

template <size_t N>
CCountedStringW Text(const char16 (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n]) {
        ++n;
    }
    CCountedStringW text;
    // char16 and wchar_t are both 16-bit units on Windows, so the field is taken as is.
    text.Assign(reinterpret_cast<const wchar_t*>(field), static_cast<int>(n));
    return text;
}

CCountedStringW Address(const void* pointer) {
    return Format(L"0x%I64X",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
}

// A null object is skipped, so unqueried factory versions release nothing.
void Release(FUnknown* object, const char* step) {
    if (object) {
        CallPlugin(step, [&] { object->release(); });
    }
}

// The factory and the richer versions of it the module admits to; each
// held reference is released when the scan is done with it.
class CFactory {
  public:
    explicit CFactory(IPluginFactory* factory) : factory_(factory) {}
    // Released in reverse order of acquisition, the base factory last.
    ~CFactory() {
        Release(factory3_, "IPluginFactory3::release");
        Release(factory2_, "IPluginFactory2::release");
        Release(factory_, "IPluginFactory::release");
    }
    CFactory(const CFactory&) = delete;
    CFactory& operator=(const CFactory&) = delete;

    IPluginFactory* Get() const { return factory_; }
    IPluginFactory2* Get2() const { return factory2_; }
    IPluginFactory3* Get3() const { return factory3_; }

    // Asks for versions 2 and 3; false with the reason when an answer is
    // an object that is not there.
    bool QueryVersions(CCountedStringW* error) {
        return Query(kPluginFactory2Iid, kPluginFactory2Methods, "IPluginFactory2", &factory2_,
                     error) &&
               Query(kPluginFactory3Iid, kPluginFactory3Methods, "IPluginFactory3", &factory3_,
                     error);
    }

  private:
    template <typename T>
    bool Query(const Uid& iid, int methods, const char* name, T** out, CCountedStringW* error) {
        void* object = nullptr;
        tresult answer = kNoInterface;
        CallPlugin("IPluginFactory::queryInterface", [&] {
            answer = factory_->queryInterface(reinterpret_cast<const char*>(iid.bytes), &object);
        });
        // A refusal or a null answer only means the module lacks this version; the pointer stays
        // null and the scan goes on.
        if (answer != kResultOk || !object) {
            return true;  // an older factory
        }
        if (!IsPluginObject(object, methods)) {
            *error = Format(L"The factory answered %S with an invalid object (%s)", name,
                            Address(object).Get());
            return false;
        }
        *out = static_cast<T*>(object);
        return true;
    }

    IPluginFactory* factory_;
    IPluginFactory2* factory2_ = nullptr;
    IPluginFactory3* factory3_ = nullptr;
};

// Fields that only the richer class infos carry (vendor, version, subcategories, SDK version,
// flags) stay empty or zero when only version 1 answers.
struct ClassFacts {
    unsigned char cid[16] = {};
    CCountedStringW category;
    CCountedStringW name;
    CCountedStringW vendor;
    CCountedStringW version;
    CCountedStringW subCategories;
    CCountedStringW sdkVersion;
    uint32 classFlags = 0;
    int32 cardinality = 0;
};

template <typename Info>
void TakeCommon(const Info& info, ClassFacts* facts) {
    memcpy(facts->cid, info.cid, sizeof(facts->cid));
    facts->cardinality = info.cardinality;
    facts->category = Text(info.category);
    facts->name = Text(info.name);
}

template <typename Info>
void TakeRich(const Info& info, ClassFacts* facts) {
    TakeCommon(info, facts);
    facts->classFlags = info.classFlags;
    facts->subCategories = Text(info.subCategories);
    facts->vendor = Text(info.vendor);
    facts->version = Text(info.version);
    facts->sdkVersion = Text(info.sdkVersion);
}

// The richest description of a class the factory gives: Unicode, else
// version 2, else version 1. Its last answer when none worked.
tresult ReadClass(const CFactory& factory, int32 index, ClassFacts* facts) {
    tresult answer = kResultFalse;
    // Each version is tried only when the factory admitted to it; a failed richer call falls
    // through to the next poorer one.
    if (factory.Get3()) {
        PClassInfoW* info = PluginRoom<PClassInfoW>();
        CallPlugin("IPluginFactory3::getClassInfoUnicode",
                   [&] { answer = factory.Get3()->getClassInfoUnicode(index, info); });
        if (answer == kResultOk) {
            TakeRich(*info, facts);
            return answer;
        }
    }
    if (factory.Get2()) {
        PClassInfo2* info = PluginRoom<PClassInfo2>();
        CallPlugin("IPluginFactory2::getClassInfo2",
                   [&] { answer = factory.Get2()->getClassInfo2(index, info); });
        if (answer == kResultOk) {
            TakeRich(*info, facts);
            return answer;
        }
    }
    PClassInfo* info = PluginRoom<PClassInfo>();
    CallPlugin("IPluginFactory::getClassInfo",
               [&] { answer = factory.Get()->getClassInfo(index, info); });
    if (answer == kResultOk) {
        TakeCommon(*info, facts);
    }
    return answer;
}

bool IsAudioClass(const ClassFacts& facts) {
    // A null category counts as empty, so it is simply not an audio class.
    return wcscmp(facts.category.Get() ? facts.category.Get() : L"", L"Audio Module Class") == 0;
}

// The number of classes, checked; -1 with the reason when it is nonsense.
int32 CountClasses(const CFactory& factory, ModuleResult& result) {
    int32 count = 0;
    CallPlugin("IPluginFactory::countClasses", [&] { count = factory.Get()->countClasses(); });
    // Counts outside 0 to kMaxClasses are refused before any per-class loop runs.
    if (count < 0 || count > kMaxClasses) {
        result.error = Format(L"The factory reports %i classes", count);
        return -1;
    }
    return count;
}

void ReadFactoryInfo(const CFactory& factory, ModuleResult& result) {
    PFactoryInfo* info = PluginRoom<PFactoryInfo>();
    tresult answer = kResultFalse;
    CallPlugin("IPluginFactory::getFactoryInfo",
               [&] { answer = factory.Get()->getFactoryInfo(info); });
    // Missing factory facts are only logged; the vendor, url, email and flags in result stay as
    // they were.
    if (answer != kResultOk) {
        LogWarn(L"The factory gave no facts of its own (getFactoryInfo: 0x%08X)\n", answer);
        return;
    }
    result.vendor = Text(info->vendor);
    result.url = Text(info->url);
    result.email = Text(info->email);
    result.factoryFlags = info->flags;
}

bool ListClasses(const CFactory& factory, int32 count, ModuleResult& result) {
    int others = 0;
    for (int32 i = 0; i < count; ++i) {
        ClassFacts facts;
        tresult answer = ReadClass(factory, i, &facts);
        // An index that no version describes is skipped, not fatal.
        if (answer != kResultOk) {
            LogWarn(L"The factory did not describe its class %i (0x%08X)\n", i, answer);
            continue;
        }
        if (!IsAudioClass(facts)) {
            ++others;
            continue;
        }
        CCountedStringW cid = ClassIdText(facts.cid);
        // Duplicates are matched on the text form of the class id, so only the first index of a
        // class is listed.
        if (ListsId(result.classes, cid)) {
            LogWarn(L"The factory lists class %s more than once\n", cid.Get());
            continue;
        }
        CListedPlugin* entry = new CListedPlugin;
        entry->id = cid;
        entry->name = facts.name;
        result.classes.Add(entry);
    }
    LogInfo(L"Audio classes: %i; other classes: %i\n", result.classes.Count(), others);
    // Succeeds only with at least one audio class; other classes alone give an error.
    if (result.classes.Count() == 0) {
        result.error = Format(L"The module has no audio plug-in (no class of category \"%S\")",
                              kAudioModuleClass);
        return false;
    }
    return true;
}

// The bus counts of one media type and direction, channels summed.
bool ReadBuses(IComponent* component, int32 type, int32 direction, int32* buses, int32* channels,
               ModuleResult& result) {
    CCountedStringW words = Format(L"%s %s", type == kAudio ? L"audio" : L"event",
                                   direction == kInput ? L"input" : L"output");
    int32 count = 0;
    CallPlugin("IComponent::getBusCount", [&] { count = component->getBusCount(type, direction); });
    if (count < 0 || count > kMaxBuses) {
        result.error = Format(L"The component reports %i %s buses", count, words.Get());
        return false;
    }
    *buses = count;
    // Event buses pass null channels, so no getBusInfo is called for them and only their count is
    // read.
    for (int32 i = 0; i < count && channels; ++i) {
        BusInfo* bus = PluginRoom<BusInfo>();
        tresult answer = kResultFalse;
        CallPlugin("IComponent::getBusInfo",
                   [&] { answer = component->getBusInfo(type, direction, i, *bus); });
        if (answer != kResultOk) {
            LogWarn(L"The component did not describe its %s bus %i (0x%08X)\n", words.Get(), i,
                    answer);
            // An undescribed bus adds no channels but does not fail the read.
            continue;
        }
        if (bus->channelCount < 0 || bus->channelCount > 4096) {
            result.error = Format(L"The component reports %i channels on its %s bus %i",
                                  bus->channelCount, words.Get(), i);
            return false;
        }
        *channels += bus->channelCount;
    }
    return true;
}

bool ReadAllBuses(IComponent* component, ModuleResult& r) {
    LogInfo(L"Reading its buses...\n");
    // && stops at the first nonsense count, leaving the remaining bus fields untouched and
    // result.error set.
    return ReadBuses(component, kAudio, kInput, &r.audioInputBuses, &r.numInputs, r) &&
           ReadBuses(component, kAudio, kOutput, &r.audioOutputBuses, &r.numOutputs, r) &&
           ReadBuses(component, kEvent, kInput, &r.eventInputBuses, nullptr, r) &&
           ReadBuses(component, kEvent, kOutput, &r.eventOutputBuses, nullptr, r);
}

// Creates the class's component, initializes it with our host context,
// reads its buses, and ends it as a host would.
bool ProbeComponent(const CFactory& factory, const ClassFacts& facts, ModuleResult& result) {
    LogInfo(L"Creating the component...\n");
    void* object = nullptr;
    tresult answer = kResultFalse;
    CallPlugin("IPluginFactory::createInstance", [&] {
        answer = factory.Get()->createInstance(reinterpret_cast<const char*>(facts.cid),
                                               reinterpret_cast<const char*>(kComponentIid.bytes),
                                               &object);
    });
    // Refusal and a null object both fail with the factory's answer.
    if (answer != kResultOk || !object) {
        result.error = Format(L"The factory did not create the component (0x%08X)", answer);
        return false;
    }
    if (!IsPluginObject(object, kComponentMethods)) {
        result.error =
            Format(L"The factory created an invalid component (%s)", Address(object).Get());
        return false;
    }
    IComponent* component = static_cast<IComponent*>(object);
    LogInfo(L"Initializing the component...\n");
    CallPlugin("IComponent::initialize",
               [&] { answer = component->initialize(HostApplication()); });
    bool described = false;
    // A component that refused initialize is not terminated, but is still released below.
    if (answer != kResultOk) {
        result.error = Format(L"The component refused to initialize (0x%08X)", answer);
    } else {
        described = ReadAllBuses(component, result);
        LogInfo(L"Terminating the component...\n");
        CallPlugin("IComponent::terminate", [&] { component->terminate(); });
    }
    LogInfo(L"Releasing the component...\n");
    Release(component, "IComponent::release");
    return described;
}

// What the factory says of a class, and what its component says.
bool DescribeClass(const CFactory& factory, const ClassFacts& facts, ModuleResult& result) {
    // The factory's facts are stored before the component is tried, so they are reported even when
    // creating or initializing it fails.
    result.isClass = true;
    result.cid = ClassIdText(facts.cid);
    result.name = facts.name;
    result.classVendor = facts.vendor;
    result.version = facts.version;
    result.category = facts.category;
    result.subCategories = facts.subCategories;
    result.sdkVersion = facts.sdkVersion;
    result.classFlags = facts.classFlags;
    result.cardinality = facts.cardinality;
    LogInfo(L"Class: '%s'\n", facts.name.Get() ? facts.name.Get() : L"");
    return ProbeComponent(factory, facts, result);
}

bool ProbeClass(const CFactory& factory, int32 count, const wchar_t* cidText,
                ModuleResult& result) {
    unsigned char cid[16];
    // The request's id is parsed first; a malformed id is reported without reading any class.
    if (!ParseClassId(cidText, cid)) {
        result.error = Format(L"Not a class id: \"%s\" (32 hexadecimal digits expected)", cidText);
        return false;
    }
    for (int32 i = 0; i < count; ++i) {
        ClassFacts facts;
        // The first index whose class id matches is described; later duplicates are never reached.
        if (ReadClass(factory, i, &facts) == kResultOk && memcmp(facts.cid, cid, 16) == 0) {
            return DescribeClass(factory, facts, result);
        }
    }
    result.error = Format(L"The module has no class %s", ClassIdText(cid).Get());
    return false;
}

// Every class the module lists, each described as a request for it alone
// would: the factory's facts repeated in each, and a class that could not be
// described says why (a reason is always given, as the error line of its own
// request would be).
bool ProbeAllClasses(const CFactory& factory, int32 count, ModuleResult& result) {
    // ListClasses fills result.classes and fails when there is no audio class; only then is each
    // class described.
    if (!ListClasses(factory, count, result)) {
        return false;
    }
    // In the list's order, each listed class once: its first index.
    CListedPluginVector described;
    for (int32 i = 0; i < count; ++i) {
        ClassFacts facts;
        // Facts are not kept from listing, so each index is read again here.
        if (ReadClass(factory, i, &facts) != kResultOk || !IsAudioClass(facts)) {
            continue;
        }
        CCountedStringW cid = ClassIdText(facts.cid);
        // Skips classes not listed (a second read could answer differently) and classes already
        // described at an earlier index.
        if (!ListsId(result.classes, cid) || ListsId(described, cid)) {
            continue;
        }
        described.Add(new CListedPlugin{cid, facts.name});
        result.described.push_back(std::make_unique<ModuleResult>());
        ModuleResult& one = *result.described.back();
        // Each entry repeats the module's factory facts, as a separate request for that class
        // would report.
        one.vendor = result.vendor;
        one.url = result.url;
        one.email = result.email;
        one.factoryFlags = result.factoryFlags;
        if (!DescribeClass(factory, facts, one) && one.error.IsEmpty()) {
            one.error = Format(L"The class could not be described");
        }
    }
    // True even when some classes failed; their reasons sit in their own entries.
    return true;
}

}  // namespace

bool IsModulePath(const wchar_t* path) {
    size_t length = wcslen(path);
    // Trailing separators are dropped so a bundle folder given as "X.vst3\" still matches.
    while (length > 0 && (path[length - 1] == L'\\' || path[length - 1] == L'/')) {
        --length;
    }
    const size_t extension = wcslen(kModuleExtension);
    // Case-insensitive, and the name must be longer than the extension: ".vst3" alone is not a
    // module path.
    return length > extension &&
           _wcsnicmp(path + length - extension, kModuleExtension, extension) == 0;
}

bool ModuleBinary(const wchar_t* path, CCountedStringW* binary, CCountedStringW* error) {
    DWORD attributes = GetFileAttributesW(path);
    // A plain file, or a path that does not exist, is returned unchanged so that loading it
    // reports the problem.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        binary->Assign(path, static_cast<int>(wcslen(path)));
        return true;  // a single file, or nothing: loading it tells
    }
    size_t length = wcslen(path);
    while (length > 0 && (path[length - 1] == L'\\' || path[length - 1] == L'/')) {
        --length;
    }
    size_t nameStart = length;
    while (nameStart > 0 && path[nameStart - 1] != L'\\' && path[nameStart - 1] != L'/') {
        --nameStart;
    }
    CCountedStringW folder;
    folder.Assign(path, static_cast<int>(length));
    CCountedStringW name;
    name.Assign(path + nameStart, static_cast<int>(length - nameStart));
    *binary = Format(L"%s\\%s\\%s\\%s", folder.Get(), vst3bundle::kContents, kBundleArchFolder,
                     name.Get());
    if (GetFileAttributesW(binary->Get()) == INVALID_FILE_ATTRIBUTES) {
        *error = Format(L"The bundle has no %s binary (%s\\%s\\%s)", kBundleArchWords,
                        vst3bundle::kContents, kBundleArchFolder, name.Get());
        return false;
    }
    return true;
}

namespace {

bool EnterModule(HMODULE module, const wchar_t*, CCountedStringW* error) {
    auto init = reinterpret_cast<ModuleEntryProc>(GetProcAddress(module, kInitDllName));
    if (!init) {
        // A module without InitDll needs no entry call and is accepted.
        return true;
    }
    LogInfo(L"Calling InitDll...\n");
    bool entered = false;
    // A false answer from InitDll refuses the module with a reason.
    CallPlugin("InitDll", [&] { entered = init(); });
    if (!entered) {
        *error = Format(L"The module's InitDll failed");
    }
    return entered;
}

void LeaveModule(HMODULE module) {
    auto exit = reinterpret_cast<ModuleEntryProc>(GetProcAddress(module, kExitDllName));
    if (exit) {
        LogInfo(L"Calling ExitDll...\n");
        CallPlugin("ExitDll", [&] { exit(); });
    }
}

}  // namespace

// Enter runs after the module is loaded and Leave before it is freed.
const LibraryHooks kModuleHooks = {EnterModule, LeaveModule};

bool ProbeModule(HMODULE module, const wchar_t* cid, ModuleResult& result) {
    auto getFactory = reinterpret_cast<GetFactoryProc>(GetProcAddress(module, kGetFactoryName));
    if (!getFactory) {
        result.error = Format(L"Not a VST 3 module: it exports no GetPluginFactory");
        return false;
    }
    LogInfo(L"Getting the plug-in factory...\n");
    IPluginFactory* got = nullptr;
    CallPlugin("GetPluginFactory", [&] { got = getFactory(); });
    if (!got) {
        result.error = Format(L"GetPluginFactory returned no factory");
        return false;
    }
    if (!IsPluginObject(got, kPluginFactoryMethods)) {
        result.error =
            Format(L"GetPluginFactory returned an invalid factory (%s)", Address(got).Get());
        return false;
    }
    CFactory factory(got);
    if (!factory.QueryVersions(&result.error)) {
        return false;
    }
    // Only version 3 factories take a host context.
    if (factory.Get3()) {
        CallPlugin("IPluginFactory3::setHostContext",
                   [&] { factory.Get3()->setHostContext(HostApplication()); });
    }
    ReadFactoryInfo(factory, result);
    int32 count = CountClasses(factory, result);
    if (count < 0) {
        return false;
    }
    // The all-members marker is checked before the non-empty case, so it is never parsed as a
    // class id.
    if (cid && wcscmp(cid, wire::kAllMembersW) == 0) {
        return ProbeAllClasses(factory, count, result);
    }
    if (cid && *cid) {
        return ProbeClass(factory, count, cid, result);
    }
    // A null or empty cid lists the audio classes without creating any component.
    return ListClasses(factory, count, result);
}
