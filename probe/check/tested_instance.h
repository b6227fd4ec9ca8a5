// What the deeper tests need of a plug-in instance, whatever its format:
// set-ups, blocks, its state as bytes, and its parameters. Each format's
// room gives one (vst2/effect_tests, vst3/class_tests, clap/plugin_tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/counted_string.h"

// A parameter as its format describes it, in the format's own units: VST 2
// and VST 3 normalized (0 to 1), CLAP its plain values.
struct TestedParameter {
    uint32_t id = 0;  // the format's id (VST 2: the index)
    CCountedStringW name;
    double min = 0.0;
    double max = 1.0;
    double defaultValue = 0.0;
    bool hasDefault = false;  // VST 2 declares none
    int32_t steps = 0;        // 0: continuous
    bool whole = false;       // its values whole numbers (CLAP's stepped)
    bool bypass = false;
    bool programChange = false;  // its steps are the plug-in's programs (VST 3)
    bool readOnly = false;       // a host never sets it
    void* cookie = nullptr;      // CLAP's, handed back in its events
};

// One change of a parameter at a sample of the next block.
struct ParameterChange {
    int parameter;  // index into the described parameters
    int offset;
    double value;
};

class CTestedInstance {
  public:
    virtual ~CTestedInstance() = default;
    // Sets it up for this rate and largest block, switched off and on again
    // around it unless switchOff is false (a format that cannot may ignore
    // it); false with the reason.
    virtual bool Prepare(int32_t rate, int mostFrames, bool switchOff, CCountedStringW* why) = 0;
    virtual int Inputs() const = 0;  // channels, all ports together
    virtual int Outputs() const = 0;
    // One block; call names it for the crash path (it lives until the next).
    // The changes queued for it, in order of offset, go with it as the
    // format carries them: VST 3 parameter queues, CLAP events, VST 2
    // setParameter between the block's pieces.
    virtual void Process(float* const* in, float* const* out, int frames, const char* call) = 0;
    void QueueChanges(std::vector<ParameterChange> changes) { changes_ = std::move(changes); }
    // 64-bit samples, where it says it takes them (VST 2
    // processDoubleReplacing, VST 3 canProcessSampleSize, CLAP ports that
    // support them): Prepare sets it up for them while UseDoubles is on,
    // and ProcessDoubles is then its block.
    virtual bool ProcessesDoubles() const { return false; }
    void UseDoubles(bool on) { doubles_ = on; }
    virtual void ProcessDoubles(double* const*, double* const*, int, const char*) {}
    // The output channels (all ports together, the first 64) the last block
    // said need not be read: VST 3's silence flags (all zero), CLAP's
    // constant mask (one value throughout). A host skips their samples.
    struct FlaggedOutputs {
        uint64_t channels = 0;
        bool constant = false;       // else silent
        const char* flag = nullptr;  // "silenceFlags"
    };
    virtual FlaggedOutputs LastFlaggedOutputs() const { return {}; }

    // Its state as a host saves it in a project: bytes (a VST 2 chunk, a
    // VST 3 component's state, a CLAP state extension's). Whether a load
    // was taken, where the format says.
    enum class Taken { kYes, kNo, kUnsaid };
    virtual bool KeepsState() const { return false; }
    // False when it gave none.
    virtual bool SaveState(std::vector<char>*, const char* /*call*/) { return false; }
    virtual Taken LoadState(const std::vector<char>&, const char* /*call*/) {
        return Taken::kUnsaid;
    }
    // Whether it reads its state from a stream (VST 3, CLAP), which may give
    // fewer bytes a read than asked for; from now on LoadState's do, at
    // most this many (0: as many as asked).
    virtual bool ReadsStateFromStream() const { return false; }
    void GiveStateInPieces(size_t bytes) { statePiece_ = bytes; }

    // Its parameters, read once when it opens (facts of a host's mixer
    // strip); the other calls take an index into them.
    const std::vector<TestedParameter>& Parameters() const { return parameters_; }
    // Its value now, a bare call; false when it gave none.
    virtual bool ReadParameter(int, double*) { return false; }
    // A value's text and a text's value, as a host shows and takes them.
    enum class Spoken { kYes, kNo, kNotOffered };
    virtual Spoken ValueToText(int, double, CCountedStringW*) { return Spoken::kNotOffered; }
    virtual Spoken TextToValue(int, const CCountedStringW&, double*) { return Spoken::kNotOffered; }
    // What a host's window does to a parameter while audio runs, on
    // whatever thread calls this: VST 2 sets it, VST 3 sets the controller's
    // value, CLAP (whose changes go with the audio) reads its value and
    // text. Bare calls: the caller guards them. False when there is nothing
    // the format lets a window do.
    virtual bool TouchFromWindow(int, double) { return false; }

    // The programs a host lists and switches between (VST 2's, VST 3's
    // program-change parameter); CLAP has none a host switches.
    virtual int Programs() const { return 0; }
    // Why it has none, when it has none.
    virtual const wchar_t* NoProgramsWhy() const { return L"it lists no programs a host switches"; }
    // Switches to a program, as a host's program list does, with its name;
    // false when the plug-in says it is at another one afterwards. call
    // names it for the crash path.
    virtual bool SelectProgram(int, CCountedStringW*, const char*) { return true; }

    // What a host's main loop does for it between its window's messages
    // (CLAP: the main-thread callback it asked for).
    virtual void ServeMainThread() {}

    // Processing stopped and the instance switched off, as a host does
    // before it sleeps; Prepare switches it on again.
    virtual void SwitchOff() {}

    // Its editor in parent (a window of ours), with the size it took; false
    // with the reason, or with none set when it has no editor it can show
    // in a window (the reason then, where there is more to say).
    virtual bool OpenEditor(void* /*parent*/, int* /*width*/, int* /*height*/, bool* none,
                            CCountedStringW* /*why*/) {
        *none = true;
        return false;
    }
    // A round of the time a host gives an open editor (VST 2's idle call).
    virtual void IdleEditor() {}
    virtual void CloseEditor() {}
    // Asks the open editor to take this size; the size it then has, or
    // kNotOffered when it says it cannot be resized.
    virtual Spoken ResizeEditor(int /*width*/, int /*height*/, int* /*tookWidth*/,
                                int* /*tookHeight*/) {
        return Spoken::kNotOffered;
    }

  protected:
    std::vector<TestedParameter> parameters_;
    std::vector<ParameterChange> changes_;  // for the next Process, which empties it
    size_t statePiece_ = 0;
    bool doubles_ = false;
};

// A fresh instance for a test, or null with the reason (skipped: it has
// nothing to test, such as no audio processing).
using OpenTestedInstance = std::unique_ptr<CTestedInstance> (*)(void* context, CCountedStringW* why,
                                                                bool* skipped);
