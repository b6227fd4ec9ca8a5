// The one category a musician recognises a plug-in by ("instrument",
// "effect", ...), the same words for every format. Each format maps its own
// category to one of these in its room; its own text stays in the record.
#pragma once

#include <string>
#include <vector>

namespace kind {
constexpr char kInstrument[] = "instrument";
constexpr char kEffect[] = "effect";
constexpr char kAnalyzer[] = "analyzer";
constexpr char kNoteEffect[] = "note effect";
constexpr char kGenerator[] = "generator";
constexpr char kShell[] = "shell";
}  // namespace kind

// The first kind whose words appear among a format's own words: each pair is
// (one of the format's words, the kind it means), in order of precedence
// (an instrument that is also an effect is an instrument). Compared without
// regard to case; "" when none appears.
std::string FirstKindAmong(const std::vector<std::string>& words,
                           const std::vector<std::pair<const char*, const char*>>& meanings);

// "Instrument" for the table and the page; "" stays "".
std::string KindLabel(const std::string& kind);
