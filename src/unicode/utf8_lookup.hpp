// The tables of the lookup method of Keiser and Lemire ("Validating UTF-8 in less than one
// instruction per byte", 2021), which the NEON and the AVX2 kernels share: every error but
// one shows in a byte and the byte before it, and three lookups by the high and low half of
// the byte before and the high half of the byte itself each give the errors that half
// allows. The one left is a continuation byte after a continuation byte, wrong unless a lead
// byte two or three back asks for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace utf8::kernel::lookup {

// What can be wrong with a byte and the one before it, one bit each.
enum : std::uint8_t {
    too_short = 1 << 0,       // a lead byte, then no continuation byte
    too_long = 1 << 1,        // ASCII, then a continuation byte
    overlong_three = 1 << 2,  // E0, then 80..9F
    too_large = 1 << 3,       // F4, then 90..BF; F5..FF, then 90..BF
    surrogate = 1 << 4,       // ED, then A0..BF
    overlong_two = 1 << 5,    // C0 or C1, then a continuation byte
    too_large_1000 = 1 << 6,  // F5..FF, then 80..8F
    overlong_four = 1 << 6,   // F0, then 80..8F
    two_continuations = 1 << 7,
};

using Table = std::array<std::uint8_t, 16>;

// The errors that do not depend on the low half of the byte before.
inline constexpr std::uint8_t any_low_half = too_short | too_long | two_continuations;
inline constexpr std::uint8_t above_3 = any_low_half | too_large | too_large_1000;
inline constexpr std::uint8_t continuation_errors_to_80 = too_long | overlong_two | two_continuations;

inline constexpr Table by_high_half_before = {
    too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
    two_continuations, two_continuations, two_continuations, two_continuations,
    too_short | overlong_two,
    too_short,
    too_short | overlong_three | surrogate,
    too_short | too_large | too_large_1000 | overlong_four,
};
inline constexpr Table by_low_half_before = {
    any_low_half | overlong_three | overlong_two | overlong_four,
    any_low_half | overlong_two,
    any_low_half,
    any_low_half,
    any_low_half | too_large,
    above_3, above_3, above_3, above_3, above_3, above_3, above_3, above_3,
    above_3 | surrogate,
    above_3, above_3,
};
inline constexpr Table by_high_half = {
    too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
    continuation_errors_to_80 | overlong_three | too_large_1000 | overlong_four,
    continuation_errors_to_80 | overlong_three | too_large,
    continuation_errors_to_80 | surrogate | too_large,
    continuation_errors_to_80 | surrogate | too_large,
    too_short, too_short, too_short, too_short,
};

// Saturating subtraction of these leaves the top bit set exactly in the lead bytes of
// sequences of at least three and four bytes: E0 and up, F0 and up.
inline constexpr std::uint8_t below_three_byte_leads = 0xE0 - 0x80;
inline constexpr std::uint8_t below_four_byte_leads = 0xF0 - 0x80;

// A table once for each half of a vector twice as wide, for instructions that look up
// within each half (AVX2).
constexpr std::array<std::uint8_t, 32> twice(const Table& table) {
    std::array<std::uint8_t, 32> both{};
    for (std::size_t i = 0; i < table.size(); ++i) both[i] = both[i + table.size()] = table[i];
    return both;
}

}  // namespace utf8::kernel::lookup
