/*
 * Decodes UTF-8 strictly, one sequence at a time, and validates a whole string by stepping through
 * it with the lengths the decoder reports.
 */
#include "foundation/utf8.h"

uint32_t DecodeUtf8At(const std::string& text, size_t at, size_t* length) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    *length = 0;
    if (lead < 0x80) {
        *length = 1;
        return lead;
    }
    size_t n = 0;
    uint32_t c = 0, least = 0;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 only code
    // points past U+10FFFF, so they fail here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Fewer bytes remain than the lead promises: a sequence cut short.
    if (text.size() - at < n) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        c = c << 6 | (next & 0x3F);
    }
    // least rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    *length = n;
    return c;
}

bool IsValidUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        size_t length = 0;
        DecodeUtf8At(text, at, &length);
        // A length of 0 marks the first byte where no well-formed sequence starts.
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}
