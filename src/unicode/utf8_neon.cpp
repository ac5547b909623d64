// The AArch64 kernel, in NEON, which every AArch64 processor has: the lookup method
// (utf8_lookup.hpp), sixteen bytes at a time. Blocks of 64 bytes of ASCII cost one test. The
// state machine takes the first bytes of a piece and its last sequence (kernel::framed).
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "utf8_kernel.hpp"
#include "utf8_lookup.hpp"

namespace utf8::kernel {
namespace {

constexpr std::size_t lanes = 16;
constexpr std::size_t block = 4 * lanes;

using namespace lookup;

// Nonzero in each lane whose byte is malformed, given `before`, the sixteen bytes before.
uint8x16_t errors_in(uint8x16_t before, uint8x16_t bytes) {
    const uint8x16_t previous = vextq_u8(before, bytes, 15);
    const uint8x16_t low_half = vdupq_n_u8(0x0F);
    const uint8x16_t pairs = vandq_u8(vandq_u8(vqtbl1q_u8(vld1q_u8(by_high_half_before.data()), vshrq_n_u8(previous, 4)),
                                               vqtbl1q_u8(vld1q_u8(by_low_half_before.data()), vandq_u8(previous, low_half))),
                                      vqtbl1q_u8(vld1q_u8(by_high_half.data()), vshrq_n_u8(bytes, 4)));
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
