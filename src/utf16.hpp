// Conversions between UTF-16, as a UTF-16 environment, console or file system holds text,
// and the UTF-8 the program works in. `Unit` is any 16-bit code unit type (wchar_t on
// Windows, char16_t elsewhere).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utf8.hpp"

namespace utf16 {

// Appends the UTF-8 encoding of `cp` to `out`.
inline void encode_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends `text` to `out` as UTF-8. False, with `out` as far as it got, when `text` holds a
// surrogate without its partner.
template <typename Unit>
bool convert_to_utf8(std::string& out, std::basic_string_view<Unit> text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(text[i]);
        if (is_high_surrogate(unit) && i + 1 < text.size() &&
            is_low_surrogate(static_cast<char16_t>(text[i + 1]))) {
            const char32_t low = static_cast<char16_t>(text[++i]);
            encode_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            return false;
        } else {
            encode_utf8(out, unit);
        }
    }
    return true;
}

// The UTF-8 form of `text`; nullopt when it is not valid UTF-16.
template <typename Unit>
std::optional<std::string> to_utf8(std::basic_string_view<Unit> text) {
    std::string out;
    out.reserve(text.size());
    if (!convert_to_utf8(out, text)) return std::nullopt;
    return out;
}

// The UTF-16 form of `text`, which must be valid UTF-8 (malformed bytes become U+FFFD).
template <typename Unit>
std::basic_string<Unit> from_utf8(std::string_view text) {
    std::basic_string<Unit> out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const utf8::CodePoint cp = utf8::decode_at(text, at);
        at += cp.length;
        if (cp.value >= 0x10000) {
            out += static_cast<Unit>(0xD800 + ((cp.value - 0x10000) >> 10));
            out += static_cast<Unit>(0xDC00 + ((cp.value - 0x10000) & 0x3FF));
        } else {
            out += static_cast<Unit>(cp.value);
        }
    }
    return out;
}

}  // namespace utf16
