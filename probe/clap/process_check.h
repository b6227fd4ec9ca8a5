// The "process" step of a CLAP plug-in's first-use check. Before it is
// activated, its ports are read as a host reads them to lay out its
// buffers: each audio port's channels (a stereo input and output when it
// has no audio-ports extension), and whether a note input makes it an
// instrument and which notes it takes. Once its processing started, the
// test signals run through process in blocks of 32-bit samples, a note is
// played as events for an instrument, and what the output showed is said.
#pragma once

#include <cstdint>
#include <vector>

#include "probe/clap/clap.h"

// A port whose facts the plug-in does not give is taken as stereo.
constexpr uint32_t kUndescribedPortChannels = 2;

struct ClapPortLayout {
    std::vector<uint32_t> inputs{kUndescribedPortChannels};  // channels, one a port
    std::vector<uint32_t> outputs{kUndescribedPortChannels};
    bool instrument = false;
    bool midi = false;     // its note input prefers MIDI 1.0 to CLAP note events
    bool doubles = false;  // every port it describes takes 64-bit samples
};

ClapPortLayout ReadClapPortLayout(const clap::Plugin* plugin);

void CheckClapProcessing(const clap::Plugin* plugin, const ClapPortLayout& layout);
