#include "utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace utf8 {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The rules as a state machine: one table load and one shift per byte, so that long input
// is checked quickly. Each state is a bit offset; entry `b` of the table holds, at each
// state's offset, the state that byte `b` leads to from there. Which bytes may stand second
// depends on the lead byte: that is what excludes overlong forms, surrogates and code
// points above U+10FFFF.
enum : std::uint64_t {
    accept = 0,
    reject = 6,
    need_one = 12,        // one more continuation byte
    need_two = 18,
    need_three = 24,
    after_e0 = 30,        // second byte A0..BF, then one more
    after_ed = 36,        // second byte 80..9F, then one more
    after_f0 = 42,        // second byte 90..BF, then two more
    after_f4 = 48,        // second byte 80..8F, then two more
};

constexpr std::uint64_t transition(std::uint64_t from, unsigned char byte) {
    const bool continuation = is_continuation(byte);
    switch (from) {
        case accept: {
            if (byte < 0x80) return accept;
            if (byte < 0xC2) return reject;
            if (byte < 0xE0) return need_one;
            if (byte == 0xE0) return after_e0;
            if (byte == 0xED) return after_ed;
            if (byte < 0xF0) return need_two;
            if (byte == 0xF0) return after_f0;
            if (byte < 0xF4) return need_three;
            if (byte == 0xF4) return after_f4;
            return reject;
        }
        case need_one: return continuation ? accept : reject;
        case need_two: return continuation ? need_one : reject;
        case need_three: return continuation ? need_two : reject;
        case after_e0: return byte >= 0xA0 && byte <= 0xBF ? need_one : reject;
        case after_ed: return byte >= 0x80 && byte <= 0x9F ? need_one : reject;
        case after_f0: return byte >= 0x90 && byte <= 0xBF ? need_two : reject;
        case after_f4: return byte >= 0x80 && byte <= 0x8F ? need_two : reject;
        default: return reject;
    }
}

struct TransitionTable {
    std::uint64_t rows[256];
    constexpr TransitionTable() : rows() {
        for (unsigned byte = 0; byte < 256; ++byte) {
            for (std::uint64_t from = accept; from <= after_f4; from += 6) {
                rows[byte] |= transition(from, static_cast<unsigned char>(byte)) << from;
            }
        }
    }
};
constexpr TransitionTable transitions;

// Only the low six bits of a state are its offset; the rest are left over from the row it
// came from. Masking at each step (which x86 shifts do for free) keeps them out of the way.
inline std::uint64_t step(std::uint64_t state, unsigned char byte) {
    return transitions.rows[byte] >> (state & 63);
}

// Length of the well-formed sequence at `at`, or 0 when the bytes there are malformed.
std::size_t sequence_length(const unsigned char* at, std::size_t available) {
    std::uint64_t state = accept;
    for (std::size_t length = 1; length <= available && length <= 4; ++length) {
        state = step(state, at[length - 1]) & 63;
        if (state == accept) return length;
        if (state == reject) return 0;
    }
    return 0;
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

// The state after `[at, end)` from `state`, with six-bit offsets: `accept`, `reject` or
// one of the states inside a sequence.
std::uint64_t run(std::uint64_t state, const unsigned char* at, const unsigned char* end) {
    while (at != end) {
        // Between sequences, skip ASCII sixteen bytes at a time.
        if ((state & 63) == accept) {
            while (end - at >= 16) {
                std::uint64_t words[2];
                std::memcpy(words, at, sizeof words);
                if (((words[0] | words[1]) & 0x8080808080808080u) != 0) break;
                at += 16;
            }
        }
        const unsigned char* const stretch = at + std::min<std::ptrdiff_t>(end - at, 64);
        for (; at != stretch; ++at) state = step(state, *at);
        if ((state & 63) == reject) return reject;
    }
    return state & 63;
}

}  // namespace

bool is_valid(std::string_view text) {
    Validator validator;
    validator.take(text);
    return validator.is_valid();
}

void Validator::take(std::string_view piece) {
    const unsigned char* const begin = bytes_of(piece);
    const unsigned char* const end = begin + piece.size();
    if (state_ == reject) return;
    if (piece.size() < 4096) {
        state_ = run(state_, begin, end);
        return;
    }
    // Four walks over four parts at once: each state depends on the one before it, so one
    // walk waits on itself while four keep the processor busy. Parts after the first start
    // where a sequence can start; one that starts on a fourth continuation byte in a row is
    // rejected, as it should be.
    constexpr int parts = 4;
    const unsigned char* from[parts];
    const unsigned char* to[parts];
    for (int i = 0; i < parts; ++i) {
        from[i] = begin + piece.size() / parts * static_cast<std::size_t>(i);
        for (int skipped = 0; i > 0 && skipped < 3 && is_continuation(*from[i]); ++skipped) ++from[i];
    }
    for (int i = 0; i < parts; ++i) to[i] = i + 1 < parts ? from[i + 1] : end;
    std::size_t common = static_cast<std::size_t>(to[0] - from[0]);
    for (int i = 1; i < parts; ++i) common = std::min(common, static_cast<std::size_t>(to[i] - from[i]));

    // Named states rather than an array, so that they stay in registers.
    std::uint64_t s0 = state_, s1 = accept, s2 = accept, s3 = accept;
    for (std::size_t at = 0; at < common; ++at) {
        s0 = step(s0, from[0][at]);
        s1 = step(s1, from[1][at]);
        s2 = step(s2, from[2][at]);
        s3 = step(s3, from[3][at]);
    }
    const std::uint64_t states[parts] = {s0, s1, s2, s3};
    for (int i = 0; i < parts; ++i) {
        state_ = run(states[i], from[i] + common, to[i]);
        if (i + 1 < parts && state_ != accept) {
            state_ = reject;
            return;
        }
    }
}

bool Validator::is_valid() const { return state_ == accept; }

std::size_t whole_characters_length(std::string_view text) {
    const unsigned char* bytes = bytes_of(text);
    std::size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 4) {
        --lead;
        if (!is_continuation(bytes[lead])) break;
    }
    if (lead == text.size()) return lead;
    const unsigned char first = bytes[lead];
    const std::size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    return lead + length <= text.size() ? text.size() : lead;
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
