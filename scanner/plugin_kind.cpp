/*
 * Maps a format's own category words to the shared kinds, and capitalises a kind for display.
 */
#include "scanner/plugin_kind.h"

#include <windows.h>

std::string FirstKindAmong(const std::vector<std::string>& words,
                           const std::vector<std::pair<const char*, const char*>>& meanings) {
    // The outer loop runs over meanings, so precedence follows the meanings' order, not the order
    // of the format's words.
    for (const auto& [word, kind] : meanings) {
        for (const std::string& own : words) {
            if (_stricmp(own.c_str(), word) == 0) {
                return kind;
            }
        }
    }
    return std::string();
}

std::string KindLabel(const std::string& kind) {
    std::string label = kind;
    // Only an ASCII lower-case first letter changes; "note effect" becomes "Note effect".
    if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') {
        label[0] = static_cast<char>(label[0] - 'a' + 'A');
    }
    return label;
}
