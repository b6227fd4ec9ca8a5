// The record the scanner keeps and writes for one file (or one plug-in
// inside one), as typed fields. Each field is declared once, with its JSON
// name, in the EachField lists below, which the JSON writer and reader both
// walk: a record reads back from the cache exactly as it was written.
// Absent fields (std::nullopt) are left out of the JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scanner/clap/plugin_file_facts.h"
#include "scanner/vst2/effect_facts.h"
#include "scanner/vst3/module_facts.h"

// Where a crash happened, from its dump, and the server's last step.
struct CrashFacts {
    std::string code;    // "0xC0000005"
    std::string what;    // "access violation writing 0x0"
    std::string module;  // "Crasher.dll"; empty when in no loaded module
    std::string offset;  // "0x1a2b"
    std::string caller;  // the plug-in's frame that led there, "Plugin.dll+0x1a2b"
    std::string stage;   // the call into the plug-in that ran

    template <typename Self, typename Visit>
    static void EachField(Self& c, Visit&& visit) {
        visit("code", c.code);
        visit("what", c.what);
        visit("module", c.module);
        visit("offset", c.offset);
        visit("caller", c.caller);
        visit("stage", c.stage);
    }
};

// A dialog the plug-in stood at, and the picture taken of it.
struct DialogFacts {
    std::string title;
    std::string text;
    std::string windowShot;  // the picture's file; "" when none could be taken

    template <typename Self, typename Visit>
    static void EachField(Self& d, Visit&& visit) {
        visit("title", d.title);
        visit("text", d.text);
        visit("windowShot", d.windowShot);
    }
};

// One step of the first-use check: the host's call (or calls) it stands
// for, how it ended, its time and what it found.
struct CheckStepFacts {
    std::string name;    // "process", "effOpen", "editor"
    std::string status;  // "ok", "failed", "skipped"; or how the server ended in it
    double seconds = 0;
    std::string note;
    std::string picture;  // a file the step saved: the editor's picture

    bool operator==(const CheckStepFacts& o) const {
        return name == o.name && status == o.status && seconds == o.seconds && note == o.note &&
               picture == o.picture;
    }
    bool operator!=(const CheckStepFacts& o) const { return !(*this == o); }

    template <typename Self, typename Visit>
    static void EachField(Self& s, Visit&& visit) {
        visit("name", s.name);
        visit("status", s.status);
        visit("seconds", s.seconds);
        visit("note", s.note);
        visit("picture", s.picture);
    }
};

// The first use a host makes of a plug-in, when asked for (--check): its
// verdict (a word of kCheckVerdicts), the words of why when it did not
// pass, each step, the warnings of what its output or state showed, and a
// crash's, hang's or dialog's facts as a scan's would be.
struct CheckFacts {
    template <typename T>
    using Maybe = std::optional<T>;

    std::string verdict;
    std::string where;  // the step it ended or failed in, in words: "when it was opened"
    std::string error;
    std::vector<CheckStepFacts> steps;
    std::vector<std::string> warnings;
    std::string editorPicture;
    Maybe<uint64_t> exitCode;
    Maybe<std::string> dumpPath;
    Maybe<CrashFacts> crash;
    Maybe<DialogFacts> dialog;

    template <typename Self, typename Visit>
    static void EachField(Self& c, Visit&& visit) {
        visit("verdict", c.verdict);
        visit("where", c.where);
        visit("error", c.error);
        visit("steps", c.steps);
        visit("warnings", c.warnings);
        visit("editorPicture", c.editorPicture);
        visit("exitCode", c.exitCode);
        visit("dumpPath", c.dumpPath);
        visit("crash", c.crash);
        visit("dialog", c.dialog);
    }
};

struct PluginRecord {
    template <typename T>
    using Maybe = std::optional<T>;

    // Which plug-in inside a file (members only), and which file.
    Maybe<std::string> memberId;
    Maybe<std::string> memberName;
    Maybe<std::string> path;
    Maybe<std::string> format;  // "vst2", "vst3", "clap"; none for a DLL that is no plug-in
    Maybe<std::string> architecture;
    // A word of kRecordStatuses; "" while queued; none for a plug-in listed
    // but not scanned.
    Maybe<std::string> status;
    bool cached = false;  // taken from the cache, not scanned in this run
    Maybe<std::string> error;
    Maybe<uint64_t> fileSize;
    Maybe<std::string> modified;  // "2026-12-11T15:49:19Z"
    Maybe<std::string> binary;    // a bundle's binary
    Maybe<std::vector<std::string>> warnings;

    // What every format describes.
    EffectFacts vst2;
    ModuleFacts vst3;
    PluginFileFacts clap;
    Maybe<std::string> name;
    Maybe<std::string> vendor;
    Maybe<std::string> version;
    Maybe<std::string> categoryName;  // the format's own words for its category
    Maybe<std::string> kind;          // the musician's: "instrument", "effect", ...
    Maybe<std::string> url;
    Maybe<int64_t> numInputs;
    Maybe<int64_t> numOutputs;
    Maybe<bool> wantsMidi;
    Maybe<bool> sendsMidi;
    Maybe<bool> wantsMidiUndecided;  // the plug-in answered neither yes nor no
    Maybe<bool> sendsMidiUndecided;
    Maybe<std::string> platform;  // the server's

    // How its scan ended, when not well.
    Maybe<bool> membersTruncated;
    Maybe<std::string> serverError;  // the server's own line for a load failure
    Maybe<std::vector<std::string>> missingDlls;
    Maybe<uint64_t> exitCode;
    Maybe<std::string> dumpPath;
    Maybe<std::string> limit;  // "silence", "maxTime", "memory" or "programs"
    Maybe<std::string> lastStage;
    Maybe<std::vector<std::string>> windows;
    Maybe<CrashFacts> crash;
    Maybe<DialogFacts> dialog;
    Maybe<double> scanSeconds;
    // The server's peak commit, where this plug-in was its first request.
    Maybe<double> peakMemoryMb;
    // Programs it started (each ended with its server): the program's path,
    // and what started it when that was not the plug-in itself.
    Maybe<std::vector<std::string>> programs;
    Maybe<CheckFacts> check;

    // The plug-ins inside a file; a member has none.
    Maybe<std::vector<PluginRecord>> members;

    template <typename Self, typename Visit>
    static void EachField(Self& r, Visit&& visit) {
        visit("memberId", r.memberId);
        visit("memberName", r.memberName);
        visit("path", r.path);
        visit("format", r.format);
        visit("architecture", r.architecture);
        visit("status", r.status);
        visit("cached", r.cached);
        visit("error", r.error);
        visit("fileSize", r.fileSize);
        visit("modified", r.modified);
        visit("binary", r.binary);
        visit("warnings", r.warnings);
        EffectFacts::EachIdentityField(r.vst2, visit);
        ModuleFacts::EachIdentityField(r.vst3, visit);
        PluginFileFacts::EachIdentityField(r.clap, visit);
        visit("name", r.name);
        visit("vendor", r.vendor);
        visit("version", r.version);
        visit("categoryName", r.categoryName);
        visit("kind", r.kind);
        visit("url", r.url);
        visit("numInputs", r.numInputs);
        visit("numOutputs", r.numOutputs);
        visit("wantsMidi", r.wantsMidi);
        visit("sendsMidi", r.sendsMidi);
        visit("wantsMidiUndecided", r.wantsMidiUndecided);
        visit("sendsMidiUndecided", r.sendsMidiUndecided);
        visit("platform", r.platform);
        EffectFacts::EachDetailField(r.vst2, visit);
        ModuleFacts::EachDetailField(r.vst3, visit);
        PluginFileFacts::EachDetailField(r.clap, visit);
        visit("membersTruncated", r.membersTruncated);
        visit("serverError", r.serverError);
        visit("missingDlls", r.missingDlls);
        visit("exitCode", r.exitCode);
        visit("dumpPath", r.dumpPath);
        visit("limit", r.limit);
        visit("lastStage", r.lastStage);
        visit("windows", r.windows);
        visit("crash", r.crash);
        visit("dialog", r.dialog);
        visit("scanSeconds", r.scanSeconds);
        visit("peakMemoryMb", r.peakMemoryMb);
        visit("programs", r.programs);
        visit("check", r.check);
        visit("members", r.members);
    }
};
