// The AArch64 kernel, in NEON, which every AArch64 processor has: the lookup method of
// Keiser and Lemire ("Validating UTF-8 in less than one instruction per byte", 2021).
// Every error but one shows in a byte and the byte before it: three table lookups, by the
// high and low half of the byte before and the high half of the byte itself, each give the
// errors that half allows, and what all three allow is there. The one left is a
// continuation byte after a continuation byte, wrong unless a lead byte two or three back
// asks for it. Blocks of 64 bytes of ASCII cost one test. The state machine takes the first
// bytes of a piece and its last sequence (kernel::framed).
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "utf8_kernel.hpp"

namespace utf8::kernel {
namespace {

constexpr std::size_t lanes = 16;
constexpr std::size_t block = 4 * lanes;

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
// The errors that do not depend on the low half of the byte before.
constexpr std::uint8_t any_low_half = too_short | too_long | two_continuations;

constexpr std::uint8_t by_high_half_before[16] = {
    too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
    two_continuations, two_continuations, two_continuations, two_continuations,
    too_short | overlong_two,
    too_short,
    too_short | overlong_three | surrogate,
    too_short | too_large | too_large_1000 | overlong_four,
};
constexpr std::uint8_t by_low_half_before[16] = {
    any_low_half | overlong_three | overlong_two | overlong_four,
    any_low_half | overlong_two,
    any_low_half,
    any_low_half,
    any_low_half | too_large,
    any_low_half | too_large | too_large_1000,
    any_low_half | too_large | too_large_1000,
    any_low_half | too_large | too_large_1000,
    any_low_half | too_large | too_large_1000,
    any_low_half | too_large | too_large_1000,
    any_low_half | too_large | too_large_1000,
    any_low_half | too_large | too_large_1000,
    any_low_half | too_large | too_large_1000,
    any_low_half | too_large | too_large_1000 | surrogate,
    any_low_half | too_large | too_large_1000,
    any_low_half | too_large | too_large_1000,
};
constexpr std::uint8_t continuation_errors_to_80 = too_long | overlong_two | two_continuations;
constexpr std::uint8_t by_high_half[16] = {
    too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
    continuation_errors_to_80 | overlong_three | too_large_1000 | overlong_four,
    continuation_errors_to_80 | overlong_three | too_large,
    continuation_errors_to_80 | surrogate | too_large,
    continuation_errors_to_80 | surrogate | too_large,
    too_short, too_short, too_short, too_short,
};

// Saturating subtraction of these leaves the top bit set exactly in the lead bytes of
// sequences of at least three and four bytes: E0 and up, F0 and up.
constexpr std::uint8_t below_three_byte_leads = 0xE0 - 0x80;
constexpr std::uint8_t below_four_byte_leads = 0xF0 - 0x80;

// Nonzero in each lane whose byte is malformed, given `before`, the sixteen bytes before.
uint8x16_t errors_in(uint8x16_t before, uint8x16_t bytes) {
    const uint8x16_t previous = vextq_u8(before, bytes, 15);
    const uint8x16_t low_half = vdupq_n_u8(0x0F);
    const uint8x16_t pairs = vandq_u8(vandq_u8(vqtbl1q_u8(vld1q_u8(by_high_half_before), vshrq_n_u8(previous, 4)),
                                               vqtbl1q_u8(vld1q_u8(by_low_half_before), vandq_u8(previous, low_half))),
                                      vqtbl1q_u8(vld1q_u8(by_high_half), vshrq_n_u8(bytes, 4)));
    const uint8x16_t asked_for = vorrq_u8(vqsubq_u8(vextq_u8(before, bytes, 14), vdupq_n_u8(below_three_byte_leads)),
                                          vqsubq_u8(vextq_u8(before, bytes, 13), vdupq_n_u8(below_four_byte_leads)));
    return veorq_u8(pairs, vandq_u8(asked_for, vdupq_n_u8(two_continuations)));
}

// Nonzero somewhere when `bytes` end inside a sequence.
uint8x16_t left_open(uint8x16_t bytes) {
    static constexpr std::uint8_t bounds[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};
    return vqsubq_u8(bytes, vld1q_u8(bounds));
}

// Whole vectors from `at` on, as far as they go; where they stopped, or nullptr at a
// malformed byte.
const unsigned char* checked(const unsigned char* at, const unsigned char* const end) {
    uint8x16_t before = vld1q_u8(at - lanes);
    uint8x16_t errors = vdupq_n_u8(0);
    for (; end - at >= static_cast<std::ptrdiff_t>(block); at += block) {
        const uint8x16_t a = vld1q_u8(at), b = vld1q_u8(at + lanes), c = vld1q_u8(at + 2 * lanes),
                         d = vld1q_u8(at + 3 * lanes);
        if (vmaxvq_u8(vorrq_u8(vorrq_u8(a, b), vorrq_u8(c, d))) < 0x80) {
            errors = vorrq_u8(errors, left_open(before));
        } else {
            errors = vorrq_u8(vorrq_u8(errors, vorrq_u8(errors_in(before, a), errors_in(a, b))),
                              vorrq_u8(errors_in(b, c), errors_in(c, d)));
        }
        before = d;
    }
    for (; end - at >= static_cast<std::ptrdiff_t>(lanes); at += lanes) {
        const uint8x16_t bytes = vld1q_u8(at);
        errors = vorrq_u8(errors, errors_in(before, bytes));
        before = bytes;
    }
    return vmaxvq_u8(errors) != 0 ? nullptr : at;
}

bool always() { return true; }

}  // namespace

State baseline(State from, std::string_view piece) {
    return framed(from, piece, lanes, lanes + block,
                  [](const unsigned char* at, const unsigned char* end) { return checked(at, end); });
}

namespace {

constexpr Kernel aarch64_kernels[] = {{"scalar", scalar, always}, {"neon", baseline, always}};

}  // namespace

std::span<const Kernel> kernels() { return aarch64_kernels; }

}  // namespace utf8::kernel
