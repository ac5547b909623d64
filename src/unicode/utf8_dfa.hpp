// Internal: strict UTF-8 as a state machine, shared by the checking kernels and the decoder.
// One table load and one shift per byte: each state is a bit offset, and entry `b` of the
// table holds, at each state's offset, the state that byte `b` leads to from there. Which
// bytes may stand second depends on the lead byte: that is what excludes overlong forms,
// surrogates and code points above U+10FFFF.
#pragma once

#include <cstdint>

namespace utf8::dfa {

using State = std::uint64_t;

// Every state owns a field this wide in each table entry, wide enough to hold any state.
inline constexpr unsigned field_bits = 6;
inline constexpr State field_mask = (State{1} << field_bits) - 1;

enum : State {
    accept = 0 * field_bits,      // between sequences
    reject = 1 * field_bits,
    need_one = 2 * field_bits,    // one more continuation byte
    need_two = 3 * field_bits,
    need_three = 4 * field_bits,
    after_e0 = 5 * field_bits,    // second byte A0..BF, then one more
    after_ed = 6 * field_bits,    // second byte 80..9F, then one more
    after_f0 = 7 * field_bits,    // second byte 90..BF, then two more
    after_f4 = 8 * field_bits,    // second byte 80..8F, then two more
};
inline constexpr State last_state = after_f4;
static_assert(last_state <= field_mask && last_state + field_bits <= 64, "every field fits in one entry");

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

constexpr State transition(State from, unsigned char byte) {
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
    State rows[256];
    constexpr TransitionTable() : rows() {
        for (unsigned byte = 0; byte < 256; ++byte) {
            for (State from = accept; from <= last_state; from += field_bits) {
                rows[byte] |= transition(from, static_cast<unsigned char>(byte)) << from;
            }
        }
    }
};
inline constexpr TransitionTable transitions;

// Only a state's own field is its offset; the bits above are left over from the row it came
// from. Masking at each step (which x86 shifts do for free) keeps them out of the way.
inline State step(State state, unsigned char byte) { return transitions.rows[byte] >> (state & field_mask); }

inline State settled(State state) { return state & field_mask; }

// Where the sequence that holds the byte before `end` begins, in text that is well formed
// up to `end` and has at least four bytes before it: a walk over the rest of a piece
// restarts there, since that sequence may go on past `end`.
inline const unsigned char* last_sequence_start(const unsigned char* end) {
    const unsigned char* at = end;
    while (end - at < 3 && is_continuation(at[-1])) --at;
    return at[-1] >= 0xC0 ? at - 1 : at;
}

}  // namespace utf8::dfa
