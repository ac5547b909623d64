// Conversions between UTF-16, as a UTF-16 environment, console or file system holds text,
// and the UTF-8 the program works in. They write into memory the caller provides and
// allocate nothing. `Unit` is any 16-bit code unit type (wchar_t on Windows, char16_t
// elsewhere).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "utf8.hpp"

namespace utf16 {

constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The most UTF-8 bytes one UTF-16 unit can take: a pair takes four, any other unit three.
inline constexpr std::size_t max_utf8_per_unit = 3;

// Writes the UTF-8 form of `cp` at `out` (room for four bytes) and gives its length. A
// surrogate gets the three bytes its value would take, which no UTF-8 check accepts.
constexpr std::size_t encode_utf8(char32_t cp, char* out) noexcept {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Calls `take(cp)` for each code point of `text` in turn: a pair gives the code point it
// stands for, a surrogate without its partner gives its own value.
template <typename Unit, typename Take>
constexpr void for_each_code_point(std::basic_string_view<Unit> text, Take&& take) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(text[i]);
        if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(static_cast<char16_t>(text[i + 1]))) {
            const char32_t low = static_cast<char16_t>(text[++i]);
            take(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            take(unit);
        }
    }
}

struct Utf8Size {
    std::size_t bytes;  // of the form `to_utf8` writes
    bool is_valid;      // false when a surrogate is without its partner
};

template <typename Unit>
constexpr Utf8Size utf8_size(std::basic_string_view<Unit> text) noexcept {
    Utf8Size size{0, true};
    for_each_code_point(text, [&](char32_t cp) {
        size.bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (is_high_surrogate(cp) || is_low_surrogate(cp)) size.is_valid = false;
    });
    return size;
}

// Writes the UTF-8 form of `text` at `out`, which has room for `utf8_size(text).bytes`, and
// gives that length. The bytes are valid UTF-8 exactly when `text` is valid UTF-16, so a
// UTF-8 check downstream sees what was wrong with it.
template <typename Unit>
constexpr std::size_t to_utf8(std::basic_string_view<Unit> text, char* out) noexcept {
    std::size_t length = 0;
    for_each_code_point(text, [&](char32_t cp) { length += encode_utf8(cp, out + length); });
    return length;
}

struct Converted {
    std::size_t bytes_used;     // of the UTF-8 text, always whole code points
    std::size_t units_written;  // into the room
};

// Writes as much of `text` (UTF-8; malformed bytes become U+FFFD) as fits into `room` as
// UTF-16, whole code points only. A room of two units or more always takes one.
template <typename Unit>
Converted from_utf8(std::string_view text, std::span<Unit> room) noexcept {
    Converted done{0, 0};
    while (done.bytes_used < text.size()) {
        const utf8::CodePoint cp = utf8::decode_at(text, done.bytes_used);
        const std::size_t units = cp.value >= 0x10000 ? 2 : 1;
        if (room.size() - done.units_written < units) break;
        if (units == 2) {
            room[done.units_written] = static_cast<Unit>(0xD800 + ((cp.value - 0x10000) >> 10));
            room[done.units_written + 1] = static_cast<Unit>(0xDC00 + ((cp.value - 0x10000) & 0x3FF));
        } else {
            room[done.units_written] = static_cast<Unit>(cp.value);
        }
        done.units_written += units;
        done.bytes_used += cp.length;
    }
    return done;
}

}  // namespace utf16
