// The conversation between a host and a scan server, written once for both
// sides: the prompt, the level prefixes, the report's members and their
// order, the shell list's markers, the dump file names and the splash
// window's class. Plain constants and pure functions, no platform calls, so
// the crash handler may use them too.
#pragma once

#include <cstddef>
#include <cstdint>

// Wide copies of two texts for the server's wide-character calls.
#define VSM_WIRE_WIDEN2(text) L##text
#define VSM_WIRE_WIDEN(text) VSM_WIRE_WIDEN2(text)
#define VSM_WIRE_SPLASH_CLASS "VessimarScanServer"
#define VSM_WIRE_DUMP_BASE "ScanServer"
#define VSM_WIRE_SHELL_LISTING_STOPPED "Shell listing stopped after "
#define VSM_WIRE_MIDI_UNDECIDED "MIDI abilities undecided (effCanDo answered 0): "

namespace wire {

// The server asks for the next request with this line; it also ends the
// previous request's output.
constexpr char kPrompt[] = "ready:\n";
constexpr size_t kPromptLength = sizeof(kPrompt) - 1;
// The prompt as a line, without its line feed.
constexpr char kPromptLine[] = "ready:";

// Every other line is a level text, the joiner and the message.
constexpr char kLevelError[] = "error";
constexpr char kLevelWarn[] = "warn";
constexpr char kLevelInfo[] = "info";
constexpr char kLevelResult[] = ">";
// A first-use check's progress, each line one JSON object: {"begin":step}
// before a step, {"call":..} before some calls in it,
// {"step":..,"status":..,"seconds":..,"note":..,"picture":..} after it, {"warning":..} for what its
// output or state showed.
constexpr char kLevelCheck[] = "check";
namespace check {
constexpr char kBegin[] = "begin";
constexpr char kStep[] = "step";
constexpr char kStatus[] = "status";
constexpr char kSeconds[] = "seconds";
constexpr char kNote[] = "note";
constexpr char kPicture[] = "picture";  // a file the step saved (the editor's picture)
constexpr char kWarning[] = "warning";
// {"call":..} before a call into the plug-in inside a step, for the words
// of a hang or a dialog in it ("when its editor opened").
constexpr char kCall[] = "call";
// A step's status.
constexpr char kOk[] = "ok";
constexpr char kFailed[] = "failed";
constexpr char kSkipped[] = "skipped";
}  // namespace check
constexpr char kJoiner = ':';

// Ends a request that also asks for the first-use check after the scan:
// the report comes first, then the check's lines, then the prompt. No path
// holds this character.
constexpr char kCheckSuffix[] = "|check";
constexpr wchar_t kCheckSuffixW[] = L"|check";
// The deeper check follows the first use when the suffix goes on with this,
// the seed every random choice comes from, and which tests to run:
// "|check full seed=1234 only=setups,buffers skip=buffers" (a list of test
// names, comma-separated; no only= runs them all).
constexpr char kCheckFull[] = " full";
constexpr char kCheckSeed[] = " seed=";
constexpr char kCheckOnly[] = " only=";
constexpr char kCheckSkip[] = " skip=";
// The deeper check's tests, in the order they run.
constexpr const char* kDeepTests[] = {"setups",   "buffers",    "state-load",
                                      "programs", "parameters", "parameter-thread",
                                      "realtime", "editor-use", "host-contract"};

// A request names a library, optionally followed by this and the hexadecimal
// identifier of one shell member.
constexpr char kMemberSeparator = '>';
// What ends the library's path in a request: the member separator or the
// check suffix.
constexpr char kLibraryEnds[] = ">|";
constexpr wchar_t kLibraryEndsW[] = L">|";
// In place of a VST 3 class's or a CLAP plug-in's id: every one the file
// lists, described in one request, their reports one after another in list
// order.
constexpr char kAllMembers[] = "*";
constexpr wchar_t kAllMembersW[] = L"*";

// The report's members in the order they are written. Each line reads
// `  "key":<gap><value>,` where gap is the fixed run of blanks hosts expect.
struct ReportMember {
    const char* key;
    const char* gap;
};

namespace key {
constexpr char kId[] = "id";
constexpr char kName[] = "name";
constexpr char kVendor[] = "vendor";
constexpr char kProduct[] = "product";
constexpr char kVersion[] = "version";
constexpr char kError[] = "error";
constexpr char kNumInputs[] = "numInputs";
constexpr char kNumOutputs[] = "numOutputs";
constexpr char kWantsMidi[] = "wantsMidi";
constexpr char kSendsMidi[] = "sendsMidi";
constexpr char kPlatform[] = "platform";
constexpr char kAudio64[] = "audio64";
constexpr char kCategory[] = "category";
constexpr char kSynthEdit[] = "synthEdit";
}  // namespace key

enum ReportMemberIndex {
    kMemberId,
    kMemberName,
    kMemberVendor,
    kMemberProduct,
    kMemberVersion,
    kMemberError,
    kMemberNumInputs,
    kMemberNumOutputs,
    kMemberWantsMidi,
    kMemberSendsMidi,
    kMemberPlatform,
    kMemberAudio64,
    kMemberCategory,
    kMemberSynthEdit,
    kMemberCount
};

constexpr ReportMember kReportMembers[kMemberCount] = {
    {key::kId, "        "},  {key::kName, "      "}, {key::kVendor, "    "}, {key::kProduct, "   "},
    {key::kVersion, "   "},  {key::kError, "     "}, {key::kNumInputs, " "}, {key::kNumOutputs, ""},
    {key::kWantsMidi, "  "}, {key::kSendsMidi, " "}, {key::kPlatform, "  "}, {key::kAudio64, "   "},
    {key::kCategory, "  "},  {key::kSynthEdit, " "},
};

// The report's first and last lines, and the shell list between them.
constexpr char kReportOpen[] = "{";
constexpr char kReportClose[] = "}";
constexpr char kShellsOpen[] = "  \"shells\": {";
constexpr char kShellsClose[] = "  },";
constexpr size_t kMemberIndent = 2;
constexpr size_t kShellIndent = 8;

// A VST 3 module's report: the same line form, its own members. A request
// for the module lists its audio classes between kClassesOpen and
// kShellsClose, each as `"<cid>": "<name>",`; a request for one class names
// it after kMemberSeparator by its 32 hexadecimal digits.
namespace vst3key {
constexpr char kFormat[] = "format";
constexpr char kVendor[] = "vendor";
constexpr char kUrl[] = "url";
constexpr char kEmail[] = "email";
constexpr char kFactoryFlags[] = "factoryFlags";
constexpr char kError[] = "error";
constexpr char kPlatform[] = "platform";
constexpr char kCid[] = "cid";
constexpr char kName[] = "name";
constexpr char kClassVendor[] = "classVendor";
constexpr char kVersion[] = "version";
constexpr char kClassCategory[] = "classCategory";
constexpr char kSubCategories[] = "subCategories";
constexpr char kSdkVersion[] = "sdkVersion";
constexpr char kClassFlags[] = "classFlags";
constexpr char kCardinality[] = "cardinality";
constexpr char kNumInputs[] = "numInputs";
constexpr char kNumOutputs[] = "numOutputs";
constexpr char kAudioInputBuses[] = "audioInputBuses";
constexpr char kAudioOutputBuses[] = "audioOutputBuses";
constexpr char kEventInputBuses[] = "eventInputBuses";
constexpr char kEventOutputBuses[] = "eventOutputBuses";
}  // namespace vst3key
constexpr char kFormatVst3[] = "vst3";
constexpr char kClassesOpen[] = "  \"classes\": {";
constexpr size_t kCidDigits = 32;

// A CLAP file's report: the same line form. A request for the file lists
// its plug-ins between kPluginsOpen and kShellsClose, each as
// `"<id>": "<name>",`; a request for one names its id after
// kMemberSeparator.
namespace clapkey {
constexpr char kFormat[] = "format";
constexpr char kEntryVersion[] = "entryVersion";
constexpr char kError[] = "error";
constexpr char kPlatform[] = "platform";
constexpr char kId[] = "id";
constexpr char kName[] = "name";
constexpr char kVendor[] = "vendor";
constexpr char kVersion[] = "version";
constexpr char kDescription[] = "description";
constexpr char kUrl[] = "url";
constexpr char kManualUrl[] = "manualUrl";
constexpr char kSupportUrl[] = "supportUrl";
constexpr char kFeatures[] = "features";  // joined with '|'
constexpr char kNumInputs[] = "numInputs";
constexpr char kNumOutputs[] = "numOutputs";
constexpr char kAudioInputPorts[] = "audioInputPorts";
constexpr char kAudioOutputPorts[] = "audioOutputPorts";
constexpr char kNoteInputPorts[] = "noteInputPorts";
constexpr char kNoteOutputPorts[] = "noteOutputPorts";
constexpr char kNoteInputDialects[] = "noteInputDialects";
constexpr char kNoteOutputDialects[] = "noteOutputDialects";
}  // namespace clapkey
constexpr char kFormatClap[] = "clap";
constexpr char kPluginsOpen[] = "  \"plugins\": {";

// The category whose libraries list shell members.
constexpr int32_t kCategoryShell = 10;

// A server that crashed ends with this exit code, after writing its dump.
constexpr unsigned kCrashExitCode = 9;

// Exception codes the crash path gives, in the dump, to faults that raise
// none of their own: abort(), std::terminate, a pure virtual call and an
// invalid parameter passed to the C runtime.
constexpr uint32_t kCrashCodeAbort = 0xE0564D01;
constexpr uint32_t kCrashCodeTerminate = 0xE0564D02;
constexpr uint32_t kCrashCodePureCall = 0xE0564D03;
constexpr uint32_t kCrashCodeInvalidParameter = 0xE0564D04;
// The thread that runs the scans ended without an answer and without an
// exception anyone could see: the system ended it (under Wine, a stack
// overflow with no room left to report it) or the plug-in did.
constexpr uint32_t kCrashCodeScanThreadEnded = 0xE0564D05;

// What the server knows of a crash besides the exception, written into its
// dump as a stream of this type: whose thread crashed and what the plug-in
// was asked last. Plain data of fixed size, the same in both builds.
constexpr uint32_t kCrashNoteStreamType = 0x56534D01;
constexpr uint32_t kCrashNoteMagic = 0x4E4D5356;  // "VSMN"
constexpr size_t kCrashNoteTextRoom = 4096;       // wide characters, terminator included
constexpr size_t kCrashNoteStepRoom = 64;

struct CrashNote {
    uint32_t magic = kCrashNoteMagic;
    uint32_t size = sizeof(CrashNote);
    uint32_t crashThreadId = 0;
    // 1 when the crashed thread belongs to a plug-in request (ownerRequest).
    uint32_t ownerKnown = 0;
    uint32_t onScanThread = 0;  // 1 when it is the thread that runs the scans
    uint32_t reserved = 0;
    uint64_t threadStart = 0;  // the crashed thread's start address, 0 when unknown
    // The request whose plug-in started the crashed thread (or runs on the
    // scan thread), and the request being served when it crashed (empty
    // between requests); both cut to the room.
    wchar_t ownerRequest[kCrashNoteTextRoom] = {};
    wchar_t currentRequest[kCrashNoteTextRoom] = {};
    // The call into the plug-in that was running on the scan thread, and the
    // last host call the plug-in made during it ("" when none).
    char step[kCrashNoteStepRoom] = {};
    char lastHostCall[kCrashNoteStepRoom] = {};
    // The last write the plug-in was refused with access denied since its
    // library was loaded ("" when none): a file's path, or a registry key's
    // and value's.
    wchar_t deniedWrite[kCrashNoteTextRoom] = {};
};

// A plug-in's threads that still run after its library was freed: the
// server's warning starts with this, then the count, kThreadsLeftBy and the
// library's path.
#define VSM_WIRE_THREADS_LEFT "Threads still running after the plug-in was freed: "
#define VSM_WIRE_THREADS_LEFT_BY " started by "
constexpr char kThreadsLeftRunning[] = VSM_WIRE_THREADS_LEFT;
constexpr wchar_t kThreadsLeftRunningW[] = VSM_WIRE_WIDEN(VSM_WIRE_THREADS_LEFT);
constexpr char kThreadsLeftBy[] = VSM_WIRE_THREADS_LEFT_BY;
constexpr wchar_t kThreadsLeftByW[] = VSM_WIRE_WIDEN(VSM_WIRE_THREADS_LEFT_BY);

// A plug-in changed what the server cannot put back (the DLL search
// folders): the server's warning ends with this, and the host then ends that
// server after the request, as it does one with threads left running.
#define VSM_WIRE_NEW_SERVER_NEXT "; a new scan server takes the next plug-in"
constexpr char kNewServerNext[] = VSM_WIRE_NEW_SERVER_NEXT;
constexpr wchar_t kNewServerNextW[] = VSM_WIRE_WIDEN(VSM_WIRE_NEW_SERVER_NEXT);

// A shell that never ends its list would hang the scan; real shells list a
// few thousand sub-plug-ins at most, so the server stops asking after this
// many answers.
constexpr int kMaxShellAnswers = 16384;

// A shell may name a member twice (the second is ignored), but one that has
// named nothing new for this many answers in a row is going round in
// circles, and the server stops asking.
constexpr int kMaxRepeatedShellAnswers = 64;

// How the info line starts that a server writes when it stops asking a shell
// that never ends its list; the number of answers it took follows, and hosts
// read it to tell that the members they got are not all there are.
constexpr char kShellListingStopped[] = VSM_WIRE_SHELL_LISTING_STOPPED;
constexpr wchar_t kShellListingStoppedW[] = VSM_WIRE_WIDEN(VSM_WIRE_SHELL_LISTING_STOPPED);

// The info line a server writes when a MIDI ability it reports as yes rests
// only on an effCanDo answer of 0, "don't know": the report counts it, a
// musician would not. kMidiUndecidedReceive, kMidiUndecidedSend or both
// (", " between) follow.
constexpr char kMidiUndecided[] = VSM_WIRE_MIDI_UNDECIDED;
constexpr wchar_t kMidiUndecidedW[] = VSM_WIRE_WIDEN(VSM_WIRE_MIDI_UNDECIDED);
constexpr char kMidiUndecidedReceive[] = "receive";
constexpr char kMidiUndecidedSend[] = "send";

// The splash window's class, which hosts skip when they look for a dialog.
constexpr char kSplashClass[] = VSM_WIRE_SPLASH_CLASS;
constexpr wchar_t kSplashClassW[] = VSM_WIRE_WIDEN(VSM_WIRE_SPLASH_CLASS);

// Dump files: <base>-<platform>-YYYY-MM-DD-hh-mm-ss.mdmp, the local time of
// the crash; a name already taken gets -2, -3, ... before the extension.
constexpr char kDumpBase[] = VSM_WIRE_DUMP_BASE;
constexpr char kDumpExtension[] = ".mdmp";

struct DumpName {
    char platform[4] = {};  // "x64" or "x86"
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int sequence = 1;  // 1 for the plain name
};

namespace detail {

template <typename Char>
Char* PutText(Char* out, Char* end, const char* text) {
    for (; *text && out < end; ++text) {
        *out++ = static_cast<Char>(*text);
    }
    return out;
}

template <typename Char>
Char* PutNumber(Char* out, Char* end, unsigned value, int minDigits) {
    Char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<Char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 12);
    while (n < minDigits && n < 12) {
        digits[n++] = static_cast<Char>('0');
    }
    while (n > 0 && out < end) {
        *out++ = digits[--n];
    }
    return out;
}

template <typename Char>
bool TakeNumber(const Char** p, int digitsMin, int digitsMax, int* value) {
    int n = 0;
    long long v = 0;
    while (**p >= '0' && **p <= '9' && n < digitsMax) {
        v = v * 10 + (**p - '0');
        ++*p;
        ++n;
    }
    if (n < digitsMin || (**p >= '0' && **p <= '9')) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

template <typename Char>
bool TakeText(const Char** p, const char* text) {
    for (; *text; ++text, ++*p) {
        if (**p != static_cast<Char>(*text)) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

// Writes the file name (no folder) with its terminator; the number of
// characters written, or 0 when it does not fit. Safe in a crash handler:
// no allocation, no library call.
template <typename Char>
size_t FormatDumpFileName(Char* out, size_t capacity, const DumpName& name) {
    if (capacity == 0) {
        return 0;
    }
    Char* p = out;
    Char* end = out + capacity - 1;
    p = detail::PutText(p, end, kDumpBase);
    p = detail::PutText(p, end, "-");
    p = detail::PutText(p, end, name.platform);
    const int fields[] = {name.year, name.month, name.day, name.hour, name.minute, name.second};
    for (int i = 0; i < 6; ++i) {
        p = detail::PutText(p, end, "-");
        p = detail::PutNumber(p, end, static_cast<unsigned>(fields[i]), i == 0 ? 4 : 2);
    }
    if (name.sequence > 1) {
        p = detail::PutText(p, end, "-");
        p = detail::PutNumber(p, end, static_cast<unsigned>(name.sequence), 1);
    }
    p = detail::PutText(p, end, kDumpExtension);
    if (p == end) {
        return 0;  // no room left for the terminator means it was cut
    }
    *p = 0;
    return static_cast<size_t>(p - out);
}

// Reads a file name (no folder) written by FormatDumpFileName, with or
// without its sequence number. False for any other name.
template <typename Char>
bool ParseDumpFileName(const Char* text, DumpName* name) {
    DumpName parsed;
    const Char* p = text;
    if (!detail::TakeText(&p, kDumpBase) || !detail::TakeText(&p, "-")) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (!*p) {
            return false;
        }
        parsed.platform[i] = static_cast<char>(*p++);
    }
    int* fields[] = {&parsed.year, &parsed.month,  &parsed.day,
                     &parsed.hour, &parsed.minute, &parsed.second};
    for (int i = 0; i < 6; ++i) {
        if (!detail::TakeText(&p, "-") ||
            !detail::TakeNumber(&p, i == 0 ? 4 : 2, i == 0 ? 9 : 2, fields[i])) {
            return false;
        }
    }
    if (*p == '-') {
        ++p;
        if (!detail::TakeNumber(&p, 1, 9, &parsed.sequence) || parsed.sequence < 2) {
            return false;
        }
    }
    if (!detail::TakeText(&p, kDumpExtension) || *p) {
        return false;
    }
    *name = parsed;
    return true;
}

}  // namespace wire
