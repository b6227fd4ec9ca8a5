// Reads what the server writes for one request: its info, warn and error
// lines and its report. The report is not strict JSON (a comma closes every
// member, the last ones too), so this reader is made for exactly that text.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct ServerReport {
    // Member values as text: strings unescaped to UTF-8, numbers and words as written.
    std::map<std::string, std::string> values;
    // A shell's members, id (8 hex digits) and name; or a VST 3 module's
    // audio classes, id (32 hex digits) and name.
    std::vector<std::pair<std::string, std::string>> shells;
};

// Lines of one request, in order, without their line feeds. A plug-in that
// talks to the host for ever must not fill the scanner's memory: progress
// lines keep only their tail, warnings and errors only their first distinct
// ones, each with a bound.
struct RequestOutput {
    static constexpr size_t kInfoTail = 256;
    static constexpr size_t kDistinctWarnings = 100;
    static constexpr size_t kErrors = 16;
    static constexpr size_t kOtherTail = 256;
    // Room for the longest report a server writes: every shell member it lists.
    static constexpr size_t kReportLines = 20000;
    // Our own check writes a few dozen; the bound only keeps a runaway short.
    static constexpr size_t kCheckLines = 1000;

    std::vector<std::string> info;      // the last of them
    std::vector<std::string> warnings;  // distinct, in order of first sight
    std::vector<std::string> errors;
    std::vector<std::string> report;  // without the ">:" in front
    std::vector<std::string> check;   // the first-use check's, without "check:"
    std::vector<std::string> other;   // lines with no level the server writes
    size_t droppedLines = 0;          // lines not kept by the bounds above

    void Add(const std::string& line);
    // The last thing the server said it was doing.
    std::string LastStage() const { return info.empty() ? std::string() : info.back(); }
};

// Whether a server's warning says it cannot put back what the plug-in
// changed, so a new server must take the next plug-in.
bool AsksForNewServer(const std::string& warning);

// False with the reason in *error when the text is not a whole report.
bool ParseServerReport(const std::vector<std::string>& lines, ServerReport* report,
                       std::string* error);

// The body of a JSON string (between the quotes) as UTF-16 code units.
bool UnescapeJsonString(const std::string& body, std::u16string* units);

// UTF-8 for a plug-in text. The server widens a plug-in's bytes one unit per
// byte; where those bytes are valid UTF-8 they are decoded as such, else as
// Windows-1252 (the five bytes it leaves undefined, 0x81 0x8D 0x8F 0x90 0x9D,
// become U+FFFD). Text with units above 0xFF is real UTF-16, kept as it is.
std::string PluginTextToUtf8(const std::u16string& units);
