#include "utf8.hpp"

#include <cstdint>
#include <cstring>

namespace utf8 {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes a sequence may have in second place depend on its lead byte; this is what
// excludes overlong forms, surrogates and code points above U+10FFFF.
struct LeadByte {
    std::size_t length;
    unsigned char second_min;
    unsigned char second_max;
};

constexpr LeadByte classify(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead < 0xC2) return {0, 0, 0};  // continuation byte, or overlong two-byte lead
    if (lead < 0xE0) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead < 0xF0) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead < 0xF4) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Length of the well-formed sequence at `at`, or 0 when the bytes there are malformed.
std::size_t sequence_length(const unsigned char* at, std::size_t available) {
    const LeadByte lead = classify(at[0]);
    if (lead.length <= 1) return lead.length;
    if (available < lead.length) return 0;
    if (at[1] < lead.second_min || at[1] > lead.second_max) return 0;
    for (std::size_t i = 2; i < lead.length; ++i) {
        if (!is_continuation(at[i])) return 0;
    }
    return lead.length;
}

char32_t value_of(const unsigned char* at, std::size_t length) {
    static constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t value = at[0] & lead_mask[length];
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (at[i] & 0x3F);
    return value;
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool is_valid(std::string_view text) {
    const unsigned char* at = bytes_of(text);
    const unsigned char* const end = at + text.size();
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    while (at != end) {
        // Most input is ASCII: skip it a word at a time.
        while (end - at >= 16) {
            std::uint64_t words[2];
            std::memcpy(words, at, sizeof words);
            if (((words[0] | words[1]) & high_bits) != 0) break;
            at += 16;
        }
        if (at == end) break;
        if (*at < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = sequence_length(at, static_cast<std::size_t>(end - at));
        if (length == 0) return false;
        at += length;
    }
    return true;
}

CodePoint decode_at(std::string_view text, std::size_t begin) {
    const unsigned char* at = bytes_of(text) + begin;
    const std::size_t length = sequence_length(at, text.size() - begin);
    if (length == 0) return {replacement_character, 1};
    return {value_of(at, length), length};
}

CodePoint decode_before(std::string_view text, std::size_t end, std::size_t floor) {
    const unsigned char* bytes = bytes_of(text);
    std::size_t begin = end - 1;
    while (begin > floor && end - begin < 4 && is_continuation(bytes[begin])) --begin;
    const std::size_t length = sequence_length(bytes + begin, end - begin);
    if (length != end - begin) return {replacement_character, 1};
    return {value_of(bytes + begin, length), length};
}

}  // namespace utf8
