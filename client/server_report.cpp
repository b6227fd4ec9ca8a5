/*
 * Reads one request's server output in two steps. Add sorts each raw line by its level prefix into
 * bounded vectors of a RequestOutput. ParseServerReport then reads the kept report lines, one
 * member per line, into a map of values and a list of id/name pairs. Quoted values go through
 * UnescapeJsonString into UTF-16 units and then through PluginTextToUtf8 into UTF-8, which picks
 * UTF-16, UTF-8 or Windows-1252 decoding from the units themselves.
 */
#include "client/server_report.h"

#include <algorithm>

#include <cstdint>

#include "protocol/wire.h"
#include "foundation/utf8.h"

namespace {

// Either case is accepted; -1 makes UnescapeJsonString reject the whole string.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Picks the byte count by range: U+20AC is below 0x10000, so it becomes E2 82 AC (0xE0|0x2,
// 0x80|0x02, 0x80|0x2C).
void AppendUtf8(uint32_t code, std::string* out) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | code >> 6));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | code >> 12));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | code >> 18));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Windows-1252 for the bytes 0x80 to 0x9F, where it differs from Latin-1.
// The five bytes it leaves undefined become U+FFFD: as U+0081 and so on they
// would reach a terminal as C1 controls (0x90 and 0x9D open device-control
// and command strings there).
constexpr uint32_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,  // 88..8F
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,  // 98..9F
};

std::string Utf16ToUtf8(const std::u16string& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        // A high unit followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00), &out);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(0xFFFD, &out);  // a lone surrogate has no UTF-8 form
        } else {
            AppendUtf8(u, &out);
        }
    }
    return out;
}

// "value" or value, with the comma every member line ends in.
bool TakeValue(const std::string& rest, std::string* value, std::string* error) {
    // Leading blanks are dropped and the final comma is cut off, so ` "abc",` leaves `"abc"` and `
    // 42,` leaves the number text 42. Blanks in front of the comma stay in an unquoted value.
    std::string text = rest;
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos || text.back() != ',') {
        *error = "member line does not end in a comma";
        return false;
    }
    text = text.substr(first, text.size() - first - 1);
    if (!text.empty() && text.front() == '"') {
        // The size check stops a lone `"` from counting as both the opening and the closing quote.
        if (text.size() < 2 || text.back() != '"') {
            *error = "unterminated string";
            return false;
        }
        std::u16string units;
        if (!UnescapeJsonString(text.substr(1, text.size() - 2), &units)) {
            *error = "bad escape in a string";
            return false;
        }
        *value = PluginTextToUtf8(units);
        return true;
    }
    *value = text;
    return true;
}

// "key": in a line that starts with indent blanks; *rest is what follows.
bool TakeKey(const std::string& line, size_t indent, std::string* key, std::string* rest) {
    // Exactly indent blanks must come first; a deeper line has a blank at line[indent] and fails,
    // which keeps list members and top-level members apart. The key is taken as written up to the
    // first quote-colon and is not unescaped.
    if (line.size() < indent + 3 || line.compare(0, indent, std::string(indent, ' ')) != 0 ||
        line[indent] != '"') {
        return false;
    }
    size_t close = line.find("\":", indent + 1);
    if (close == std::string::npos) {
        return false;
    }
    *key = line.substr(indent + 1, close - indent - 1);
    *rest = line.substr(close + 2);
    return true;
}

}  // namespace

namespace {

// The message of a line of that level, or false when the line has another.
bool TakeLevel(const std::string& line, const char* level, std::string* message) {
    size_t length = std::char_traits<char>::length(level);
    // The level must be followed by the joiner, so a line that is only the level text, or a longer
    // word starting with it, is not taken.
    if (line.size() <= length || line.compare(0, length, level) != 0 ||
        line[length] != wire::kJoiner) {
        return false;
    }
    *message = line.substr(length + 1);
    return true;
}

}  // namespace

namespace {

// Keeps the last `tail` lines, dropping the oldest half at a time so adding
// stays cheap.
void KeepTail(std::vector<std::string>* lines, const std::string& line, size_t tail,
              size_t* dropped) {
    // Erasing half at once keeps adding cheap: with tail 256, the 513th line first drops the
    // oldest 256, so between 256 and 511 of the newest lines are kept.
    if (lines->size() >= 2 * tail) {
        lines->erase(lines->begin(), lines->begin() + static_cast<std::ptrdiff_t>(tail));
        *dropped += tail;
    }
    lines->push_back(line);
}

// Keeps the first `limit` lines; later ones are only counted.
void KeepFirst(std::vector<std::string>* lines, const std::string& line, size_t limit,
               size_t* dropped) {
    // Once limit lines are kept, further lines only raise the drop count, in order of arrival.
    if (lines->size() < limit) {
        lines->push_back(line);
    } else {
        ++*dropped;
    }
}

}  // namespace

bool AsksForNewServer(const std::string& warning) {
    // sizeof counts the literal's terminator, hence the minus one; the warning must end in that
    // text.
    const size_t mark = sizeof(wire::kNewServerNext) - 1;
    return warning.size() >= mark &&
           warning.compare(warning.size() - mark, mark, wire::kNewServerNext) == 0;
}

void RequestOutput::Add(const std::string& line) {
    std::string message;
    if (TakeLevel(line, wire::kLevelInfo, &message)) {
        KeepTail(&info, message, kInfoTail, &droppedLines);
    } else if (TakeLevel(line, wire::kLevelWarn, &message)) {
        // Threads left running, and what a new server must shed, decide what
        // happens to the server: never dropped.
        bool threadsLeft = message.compare(0, sizeof(wire::kThreadsLeftRunning) - 1,
                                           wire::kThreadsLeftRunning) == 0;
        // These two kinds are kept even when repeated and past the bound. They still count in
        // warnings.size(), so they shrink the room KeepFirst leaves for the other warnings.
        if (threadsLeft || AsksForNewServer(message)) {
            warnings.push_back(message);
        } else if (std::find(warnings.begin(), warnings.end(), message) == warnings.end()) {
            KeepFirst(&warnings, message, kDistinctWarnings, &droppedLines);
        } else {
            ++droppedLines;
        }
    } else if (TakeLevel(line, wire::kLevelError, &message)) {
        KeepFirst(&errors, message, kErrors, &droppedLines);
    } else if (TakeLevel(line, wire::kLevelResult, &message)) {
        KeepFirst(&report, message, kReportLines, &droppedLines);
    } else if (TakeLevel(line, wire::kLevelCheck, &message)) {
        KeepFirst(&check, message, kCheckLines, &droppedLines);
    } else {
        // Unlike the other levels, the whole line is kept here, prefix and all.
        KeepTail(&other, line, kOtherTail, &droppedLines);
    }
}

// Each raw byte becomes one unit, so UTF-8 input arrives as byte-sized units for PluginTextToUtf8
// to put back together. A raw quote or control byte, a trailing backslash or an unknown escape
// makes it return false.
bool UnescapeJsonString(const std::string& body, std::u16string* units) {
    units->clear();
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '\\') {
            if (c == '"' || static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            units->push_back(static_cast<unsigned char>(c));
            continue;
        }
        if (++i >= body.size()) {
            return false;
        }
        switch (body[i]) {
            case '"':
            case '\\':
            case '/':
                units->push_back(static_cast<unsigned char>(body[i]));
                break;
            case 'b':
                units->push_back(u'\b');
                break;
            case 'f':
                units->push_back(u'\f');
                break;
            case 'n':
                units->push_back(u'\n');
                break;
            case 'r':
                units->push_back(u'\r');
                break;
            case 't':
                units->push_back(u'\t');
                break;
            case 'u': {
                if (body.size() - i < 5) {
                    return false;
                }
                uint32_t code = 0;
                for (int k = 1; k <= 4; ++k) {
                    int digit = HexValue(body[i + k]);
                    if (digit < 0) {
                        return false;
                    }
                    code = code << 4 | static_cast<uint32_t>(digit);
                }
                units->push_back(static_cast<char16_t>(code));
                i += 4;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// Any unit above 0xFF means real UTF-16. Otherwise the units are narrowed to bytes: if some byte
// is 0x80 or above and IsValidUtf8 accepts them, they are kept as they are. For example, C3 A9
// stays as C3 A9, while a lone E9 fails the check and is re-encoded by the last loop as C3 A9.
std::string PluginTextToUtf8(const std::u16string& units) {
    std::string bytes;
    bool byteSized = true;
    bool high = false;
    for (char16_t u : units) {
        byteSized = byteSized && u <= 0xFF;
        high = high || u >= 0x80;
        bytes.push_back(static_cast<char>(u & 0xFF));
    }
    if (!byteSized) {
        return Utf16ToUtf8(units);  // not widened bytes: real UTF-16 from the server
    }
    // Plain ASCII skips this check, and the loop below gives the same bytes for it.
    if (high && IsValidUtf8(bytes)) {
        return bytes;
    }
    std::string out;
    for (char16_t u : units) {
        AppendUtf8(u >= 0x80 && u <= 0x9F ? kWindows1252High[u - 0x80] : u, &out);
    }
    return out;
}

bool ParseServerReport(const std::vector<std::string>& lines, ServerReport* report,
                       std::string* error) {
    *report = ServerReport();
    error->clear();
    if (lines.empty() || lines.front() != wire::kReportOpen) {
        *error = "the report does not start with {";
        return false;
    }
    bool inShells = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string key, rest, value;
        if (line == wire::kReportClose) {
            // The closing line counts only as the very last line and outside a list; a close with
            // lines after it fails.
            if (inShells || i + 1 != lines.size()) {
                *error = "the report ends early";
                return false;
            }
            return true;
        }
        if (inShells) {
            if (line == wire::kShellsClose) {
                inShells = false;
            } else if (TakeKey(line, wire::kShellIndent, &key, &rest) &&
                       TakeValue(rest, &value, error)) {
                report->shells.push_back({key, value});
            } else {
                *error = error->empty() ? "unreadable shell line: " + line : *error;
                return false;
            }
            continue;
        }
        // Any of the three opening lines starts list mode, and all three fill the same shells
        // vector; only the shells closing line ends it.
        if (line == wire::kShellsOpen || line == wire::kClassesOpen || line == wire::kPluginsOpen) {
            inShells = true;
        } else if (TakeKey(line, wire::kMemberIndent, &key, &rest) &&
                   TakeValue(rest, &value, error)) {
            // A repeated key keeps the later value.
            report->values[key] = value;
        } else {
            *error = error->empty() ? "unreadable report line: " + line : *error;
            return false;
        }
    }
    *error = "the report has no closing }";
    return false;
}
