/*
 * Strips white space from both ends of UTF-8 text by decoding whole code points, forward from the
 * start and then backward from the end. The result is a view into the caller's storage, so it
 * lasts no longer than that. Malformed bytes decode to U+FFFD, which is not white space, so
 * trimming stops at them.
 */
#include "white_space.hpp"

#include <cstddef>

#include "unicode/utf8.hpp"

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // End of the first kept code point and floor of the backward walk: for " a\n" it is 2, where
    // that walk stops.
    std::size_t first_end = 0;
    while (begin < end) {
        const utf8::CodePoint leading = utf8::decode_at(text, begin);
        if (!is_white_space(leading.value)) {
            first_end = begin + leading.length;
            break;
        }
        begin += leading.length;
    }
    if (begin == end) return {text.data() + end, 0};
    // The backward walk stops at the first kept code point, so no byte is decoded twice.
    while (end > first_end) {
        const utf8::CodePoint trailing = utf8::decode_before(text, end, first_end);
        if (!is_white_space(trailing.value)) break;
        end -= trailing.length;
    }
    return {text.data() + begin, end - begin};
}

// Takes a decoded code point, not a byte: 0x85 and 0xA0 also occur as continuation bytes inside
// other characters.
bool is_white_space(char32_t code_point) noexcept {
    switch (code_point) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
        case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
        case 0x2028: case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}
