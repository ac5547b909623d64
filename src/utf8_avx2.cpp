// The x86-64 kernel for processors with AVX2: the lookup method of the NEON kernel
// (utf8_neon.cpp, which says how it works), thirty-two bytes at a time. Three table lookups,
// by the high and low half of the byte before and the high half of the byte itself, give the
// errors each half allows, and what all three allow is there; a continuation byte after a
// continuation byte is wrong unless a lead byte two or three back asks for it. The bytes one,
// two and three back come from the vector before and this one, moved across AVX2's two
// halves with one permutation. Blocks of 128 bytes of ASCII cost one test. The state machine
// takes the first bytes of a piece and its last sequence (kernel::framed).
//
// Only the functions here that say so use AVX2 (a target attribute, not a flag for the
// file): whatever the compiler makes of inline functions from headers stays baseline x86-64
// code, which the linker may then pick for the whole program.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "utf8_kernel.hpp"

#if defined(__GNUC__) || defined(__clang__)
#define WITH_AVX2 __attribute__((target("avx2")))
#else
#define WITH_AVX2
#endif

namespace utf8::kernel {
namespace {

constexpr std::size_t lanes = 32;
constexpr std::size_t block = 4 * lanes;

// What can be wrong with a byte and the one before it, one bit each (as in the NEON kernel).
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
constexpr std::uint8_t continuation_errors_to_80 = too_long | overlong_two | two_continuations;

// Each table twice, once for each half of a vector: AVX2 looks up within a half.
constexpr std::uint8_t by_high_half_before[lanes] = {
    too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
    two_continuations, two_continuations, two_continuations, two_continuations,
    too_short | overlong_two,
    too_short,
    too_short | overlong_three | surrogate,
    too_short | too_large | too_large_1000 | overlong_four,
    too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
    two_continuations, two_continuations, two_continuations, two_continuations,
    too_short | overlong_two,
    too_short,
    too_short | overlong_three | surrogate,
    too_short | too_large | too_large_1000 | overlong_four,
};
constexpr std::uint8_t above_3 = any_low_half | too_large | too_large_1000;
constexpr std::uint8_t by_low_half_before[lanes] = {
    any_low_half | overlong_three | overlong_two | overlong_four,
    any_low_half | overlong_two,
    any_low_half,
    any_low_half,
    any_low_half | too_large,
    above_3, above_3, above_3, above_3, above_3, above_3, above_3, above_3,
    above_3 | surrogate,
    above_3, above_3,
    any_low_half | overlong_three | overlong_two | overlong_four,
    any_low_half | overlong_two,
    any_low_half,
    any_low_half,
    any_low_half | too_large,
    above_3, above_3, above_3, above_3, above_3, above_3, above_3, above_3,
    above_3 | surrogate,
    above_3, above_3,
};
constexpr std::uint8_t by_high_half[lanes] = {
    too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
    continuation_errors_to_80 | overlong_three | too_large_1000 | overlong_four,
    continuation_errors_to_80 | overlong_three | too_large,
    continuation_errors_to_80 | surrogate | too_large,
    continuation_errors_to_80 | surrogate | too_large,
    too_short, too_short, too_short, too_short,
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

// The most each of thirty-two bytes may be when the vector ends on a whole sequence: the
// last three bytes are no lead bytes of sequences that go on past it.
constexpr std::uint8_t open_bounds[lanes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};

WITH_AVX2 inline __m256i splat(std::uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }

WITH_AVX2 inline __m256i load(const void* at) { return _mm256_loadu_si256(static_cast<const __m256i*>(at)); }

// The tables, loaded once for a whole piece.
struct Tables {
    __m256i high_before, low_before, high;
};


// Nonzero in each lane whose byte is malformed, given `before`, the thirty-two bytes before.
WITH_AVX2 inline __m256i errors_in(const Tables& tables, __m256i before, __m256i bytes) {
    const __m256i low_half = splat(0x0F);
    // One permutation serves all three: the upper half of `before` and the lower of `bytes`.
    const __m256i across = _mm256_permute2x128_si256(before, bytes, 0x21);
    const __m256i previous = _mm256_alignr_epi8(bytes, across, 16 - 1);
    const __m256i pairs = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(tables.high_before, _mm256_and_si256(_mm256_srli_epi16(previous, 4), low_half)),
            _mm256_shuffle_epi8(tables.low_before, _mm256_and_si256(previous, low_half))),
        _mm256_shuffle_epi8(tables.high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_half)));
    const __m256i asked_for =
        _mm256_or_si256(_mm256_subs_epu8(_mm256_alignr_epi8(bytes, across, 16 - 2), splat(below_three_byte_leads)),
                        _mm256_subs_epu8(_mm256_alignr_epi8(bytes, across, 16 - 3), splat(below_four_byte_leads)));
    return _mm256_xor_si256(pairs, _mm256_and_si256(asked_for, splat(two_continuations)));
}

// Nonzero somewhere when `bytes` end inside a sequence.
WITH_AVX2 inline __m256i left_open(__m256i bytes) { return _mm256_subs_epu8(bytes, load(open_bounds)); }

// Whole vectors from `at` on, as far as they go; where they stopped, or nullptr at a
// malformed byte.
WITH_AVX2 const unsigned char* checked(const unsigned char* at, const unsigned char* const end) {
    const Tables tables{load(by_high_half_before), load(by_low_half_before), load(by_high_half)};
    __m256i before = load(at - lanes);
    __m256i errors = _mm256_setzero_si256();
    for (; static_cast<std::size_t>(end - at) >= block; at += block) {
        const __m256i a = load(at), b = load(at + lanes), c = load(at + 2 * lanes), d = load(at + 3 * lanes);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        if (_mm256_movemask_epi8(any) == 0) {
            errors = _mm256_or_si256(errors, left_open(before));
        } else {
            errors = _mm256_or_si256(
                _mm256_or_si256(errors, _mm256_or_si256(errors_in(tables, before, a), errors_in(tables, a, b))),
                _mm256_or_si256(errors_in(tables, b, c), errors_in(tables, c, d)));
        }
        before = d;
    }
    for (; static_cast<std::size_t>(end - at) >= lanes; at += lanes) {
        const __m256i bytes = load(at);
        errors = _mm256_or_si256(errors, errors_in(tables, before, bytes));
        before = bytes;
    }
    return _mm256_testz_si256(errors, errors) != 0 ? at : nullptr;
}

}  // namespace

State avx2(State from, std::string_view piece) { return framed(from, piece, lanes, lanes + block, checked); }

}  // namespace utf8::kernel
