// Reference definitions for the unit tests and the fuzz targets, written for plainness, not speed: decode one
// code point at a time exactly as the Unicode standard states the rules.
#pragma once

#include <cstddef>
#include <string_view>

namespace reference {

inline constexpr char32_t white_space[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

inline bool is_white_space(char32_t cp) {
    for (const char32_t space : white_space) {
        if (cp == space) return true;
    }
    return false;
}

// Decodes the code point at `at`: its value and length, or length 0 when malformed.
struct Decoded {
    char32_t value;
    std::size_t length;
};

inline Decoded decode(std::string_view text, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    char32_t value;
    char32_t smallest;
    if (lead < 0x80) return {lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        return {0, 0};
    }
    if (at + length > text.size()) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {0, 0};
        value = (value << 6) | (next & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
    return {value, length};
}

inline bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Decoded decoded = decode(text, at);
        if (decoded.length == 0) return false;
        at += decoded.length;
    }
    return true;
}

// Where the longest prefix of `text` (valid UTF-8) no longer than `most` bytes ends, on a
// whole character.
inline std::size_t whole_characters_within(std::string_view text, std::size_t most) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + decode(text, end).length;
        if (next > most) break;
        end = next;
    }
    return end;
}

struct Range {
    std::size_t begin;
    std::size_t end;
};

// Where the text between leading and trailing white space lies; valid UTF-8 only.
inline Range trim(std::string_view text) {
    Range kept{text.size(), text.size()};
    for (std::size_t at = 0; at < text.size();) {
        const Decoded decoded = decode(text, at);
        if (!is_white_space(decoded.value)) {
            if (kept.begin == text.size()) kept.begin = at;
            kept.end = at + decoded.length;
        }
        at += decoded.length;
    }
    return kept;
}

// What the program records of `received` when it may keep no more than `most` bytes: the
// kept part cut back to a whole character and trimmed; nothing when any of it is not valid.
inline std::string_view record_of(std::string_view received, std::size_t most) {
    if (!is_valid_utf8(received)) return {};
    const std::string_view kept = received.substr(0, whole_characters_within(received, most));
    const Range trimmed = trim(kept);
    return kept.substr(trimmed.begin, trimmed.end - trimmed.begin);
}

}  // namespace reference
