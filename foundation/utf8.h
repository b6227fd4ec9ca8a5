// Reading UTF-8 one code point at a time, strictly: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The code point that starts at text[at], with its length in bytes; a length
// of 0 when no well-formed sequence starts there.
uint32_t DecodeUtf8At(const std::string& text, size_t at, size_t* length);

bool IsValidUtf8(const std::string& text);
