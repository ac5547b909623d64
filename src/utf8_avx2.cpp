// The x86-64 kernel for processors with AVX2: the SSE2 kernel's method, thirty-two bytes at a
// time. Each byte is checked against the three before it, loaded again from one, two and
// three bytes back, since AVX2 moves bytes across its two halves only with extra shuffles;
// the classes of bytes come from saturating arithmetic and comparisons, not tables. Blocks
// of 128 bytes of ASCII cost one test. The state machine takes the first bytes of a piece
// and its last sequence (kernel::framed).
//
// Only the functions here that say so use AVX2 (a target attribute, not a flag for the
// file): whatever the compiler makes of inline functions from headers stays baseline x86-64
// code, which the linker may then pick for the whole program.
#include <immintrin.h>

#include <cstddef>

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

// As in the SSE2 kernel: saturating subtraction of these leaves the top bit set exactly in
// the lead bytes of sequences of at least two, three and four bytes.
constexpr unsigned char below_two_byte_leads = 0xC0 - 0x80;
constexpr unsigned char below_three_byte_leads = 0xE0 - 0x80;
constexpr unsigned char below_four_byte_leads = 0xF0 - 0x80;

WITH_AVX2 inline __m256i splat(unsigned char byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }

WITH_AVX2 inline __m256i load(const unsigned char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The top bit set in each lane whose byte is malformed, given the three bytes before it;
// the other bits mean nothing. The SSE2 kernel's errors_at says how each step works.
WITH_AVX2 inline __m256i errors_at(const unsigned char* at) {
    const __m256i byte = load(at);
    const __m256i lead = _mm256_subs_epu8(load(at - 1), splat(below_two_byte_leads));
    const __m256i wanted = _mm256_or_si256(
        _mm256_or_si256(_mm256_subs_epu8(load(at - 2), splat(below_three_byte_leads)),
                        _mm256_subs_epu8(load(at - 3), splat(below_four_byte_leads))),
        lead);
    const __m256i misplaced = _mm256_xor_si256(wanted, _mm256_adds_epi8(byte, splat(0x40)));
    const __m256i overlong_two = _mm256_cmpeq_epi8(_mm256_and_si256(lead, splat(0xFE)), splat(0xC0 - 0x40));
    const __m256i moved =
        _mm256_add_epi8(byte, _mm256_or_si256(_mm256_and_si256(lead, splat(0x10)), splat(0x100 - 0x9F)));
    const __m256i high = _mm256_cmpgt_epi8(moved, _mm256_setzero_si256());
    const __m256i e0_f0_or_ed =
        _mm256_xor_si256(_mm256_and_si256(lead, splat(0xEF)), _mm256_and_si256(high, splat(0x0D)));
    const __m256i out_of_bounds = _mm256_cmpeq_epi8(e0_f0_or_ed, splat(0xE0 - 0x40));
    const __m256i too_large = _mm256_subs_epu8(_mm256_sub_epi8(lead, high), splat(0xF5 - 0x40 - 0x80));
    return _mm256_or_si256(_mm256_or_si256(misplaced, overlong_two), _mm256_or_si256(out_of_bounds, too_large));
}

WITH_AVX2 inline bool is_ascii(const unsigned char* at) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(load(at), load(at + lanes)),
                                        _mm256_or_si256(load(at + 2 * lanes), load(at + 3 * lanes)));
    return _mm256_testz_si256(any, splat(0x80)) != 0;
}

// The top bit set somewhere when the thirty-two bytes before `at` end inside a sequence.
WITH_AVX2 inline __m256i left_open(const unsigned char* at) {
    const __m256i bounds = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, static_cast<char>(below_four_byte_leads), static_cast<char>(below_three_byte_leads),
        static_cast<char>(below_two_byte_leads));
    return _mm256_subs_epu8(load(at - lanes), bounds);
}

// Whole vectors from `at` on, as far as they go; where they stopped, or nullptr at a
// malformed byte.
WITH_AVX2 const unsigned char* checked(const unsigned char* at, const unsigned char* const end) {
    __m256i errors = _mm256_setzero_si256();
    while (static_cast<std::size_t>(end - at) >= 2 * lanes) {
        if (static_cast<std::size_t>(end - at) >= block && is_ascii(at)) {
            errors = _mm256_or_si256(errors, left_open(at));
            at += block;
            continue;
        }
        // Two vectors a step, up to the next block, as in the SSE2 kernel.
        const unsigned char* const stop = at + (static_cast<std::size_t>(end - at) >= block ? block : 2 * lanes);
        for (; at != stop; at += 2 * lanes) {
            errors = _mm256_or_si256(errors, _mm256_or_si256(errors_at(at), errors_at(at + lanes)));
        }
    }
    if (static_cast<std::size_t>(end - at) >= lanes) {
        errors = _mm256_or_si256(errors, errors_at(at));
        at += lanes;
    }
    return _mm256_testz_si256(errors, splat(0x80)) != 0 ? at : nullptr;
}

}  // namespace

State avx2(State from, std::string_view piece) { return framed(from, piece, lanes, lanes + block, checked); }

}  // namespace utf8::kernel
