// The x86-64 kernel for processors with AVX2: the lookup method (utf8_lookup.hpp), as in
// the NEON kernel, thirty-two bytes at a time. The bytes one, two and three back come from the
// vector before and this one, moved across AVX2's two halves with one permutation. Blocks of
// 128 bytes of ASCII cost one test. The state machine takes the first bytes of a piece and
// its last sequence (kernel::framed).
//
// Only the functions here that say so use AVX2 (a target attribute, not a flag for the
// file): whatever the compiler makes of inline functions from headers stays baseline x86-64
// code, which the linker may then pick for the whole program.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "utf8_kernel.hpp"
#include "utf8_lookup.hpp"

#if defined(__GNUC__) || defined(__clang__)
#define WITH_AVX2 __attribute__((target("avx2")))
#else
#define WITH_AVX2
#endif

namespace utf8::kernel {
namespace {

constexpr std::size_t lanes = 32;
constexpr std::size_t block = 4 * lanes;

using namespace lookup;

// Each table twice, once for each half of a vector: AVX2 looks up within a half.
constexpr auto high_before_twice = twice(by_high_half_before);
constexpr auto low_before_twice = twice(by_low_half_before);
constexpr auto high_twice = twice(by_high_half);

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
    const Tables tables{load(high_before_twice.data()), load(low_before_twice.data()), load(high_twice.data())};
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
