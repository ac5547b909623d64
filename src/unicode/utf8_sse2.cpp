// The x86-64 kernel, in SSE2 alone, which every x86-64 processor has. Sixteen bytes at a
// time, each byte is checked against the three before it, which are loaded again from one,
// two and three bytes back, a load being cheaper than the three instructions that line bytes
// up across two vectors in SSE2. With no byte shuffle either, the classes of bytes come from
// saturating arithmetic and comparisons, not tables.
// Blocks of 64 bytes of ASCII cost one test. The state machine takes the first bytes of a
// piece and its last sequence (kernel::framed).
#include <emmintrin.h>

#include <cstddef>

#include "utf8_kernel.hpp"

namespace utf8::kernel {
namespace {

constexpr std::size_t lanes = 16;
constexpr std::size_t block = 4 * lanes;

// Saturating subtraction of these leaves the top bit set exactly in the lead bytes of
// sequences of at least two, three and four bytes: C0 and up, E0 and up, F0 and up.
constexpr unsigned char below_two_byte_leads = 0xC0 - 0x80;
constexpr unsigned char below_three_byte_leads = 0xE0 - 0x80;
constexpr unsigned char below_four_byte_leads = 0xF0 - 0x80;

__m128i splat(unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

__m128i load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// The top bit set in each lane whose byte is malformed, given the three bytes before it;
// the other bits mean nothing. Inline, or GCC at -O2 calls it where it is used.
inline __m128i errors_at(const unsigned char* at) {
    const __m128i byte = load(at);
    // The byte before, less 40: lead bytes C0..FF become 80..BF, with their low six bits
    // kept, and all other bytes fall below 80.
    const __m128i lead = _mm_subs_epu8(load(at - 1), splat(below_two_byte_leads));

    // A continuation byte must stand exactly where a lead byte one, two or three back asks
    // for one. Continuation bytes are the ones that a signed, saturating 40 lifts to -64..-1.
    const __m128i wanted = _mm_or_si128(_mm_or_si128(_mm_subs_epu8(load(at - 2), splat(below_three_byte_leads)),
                                                     _mm_subs_epu8(load(at - 3), splat(below_four_byte_leads))),
                                        lead);
    const __m128i misplaced = _mm_xor_si128(wanted, _mm_adds_epi8(byte, splat(0x40)));

    // C0 and C1 (here 80 and 81) can only begin overlong forms.
    const __m128i overlong_two = _mm_cmpeq_epi8(_mm_and_si128(lead, splat(0xFE)), splat(0xC0 - 0x40));

    // After E0 and F0 the second byte has a floor (below it, overlong forms); after ED and
    // F4 a ceiling (above it, surrogates and code points past U+10FFFF). Moving the second
    // byte down by 9F, or by 8F after leads F0..FF, makes all four bounds zero: it is high
    // when above zero, as continuation bytes move to -31..48.
    const __m128i moved = _mm_add_epi8(byte, _mm_or_si128(_mm_and_si128(lead, splat(0x10)), splat(0x100 - 0x9F)));
    const __m128i high = _mm_cmpgt_epi8(moved, _mm_setzero_si128());
    // E0 and F0 (here A0) with a low second byte, and ED (or FD, which fails anyway) with a
    // high one: where the second byte is high, ED turns into A0 and E0 turns away from it.
    const __m128i e0_f0_or_ed = _mm_xor_si128(_mm_and_si128(lead, splat(0xEF)), _mm_and_si128(high, splat(0x0D)));
    const __m128i out_of_bounds = _mm_cmpeq_epi8(e0_f0_or_ed, splat(0xE0 - 0x40));
    // F4 (here B4) with a high second byte counts as F5; F5..FF lead nothing valid.
    const __m128i too_large = _mm_subs_epu8(_mm_sub_epi8(lead, high), splat(0xF5 - 0x40 - 0x80));

    return _mm_or_si128(_mm_or_si128(misplaced, overlong_two), _mm_or_si128(out_of_bounds, too_large));
}

bool is_ascii(const unsigned char* at) {
    const __m128i any = _mm_or_si128(_mm_or_si128(load(at), load(at + lanes)),
                                     _mm_or_si128(load(at + 2 * lanes), load(at + 3 * lanes)));
    return _mm_movemask_epi8(any) == 0;
}

// The top bit set somewhere when the sixteen bytes before `at` end inside a sequence.
__m128i left_open(const unsigned char* at) {
    const __m128i bounds = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         static_cast<char>(below_four_byte_leads),
                                         static_cast<char>(below_three_byte_leads),
                                         static_cast<char>(below_two_byte_leads));
    return _mm_subs_epu8(load(at - lanes), bounds);
}

// Whole vectors from `at` on, as far as they go; where they stopped, or nullptr at a
// malformed byte.
const unsigned char* checked(const unsigned char* at, const unsigned char* const end) {
    __m128i errors = _mm_setzero_si128();
    const auto left = [&at, end] { return static_cast<std::size_t>(end - at); };
    while (left() >= 2 * lanes) {
        if (left() >= block && is_ascii(at)) {
            errors = _mm_or_si128(errors, left_open(at));
            at += block;
            continue;
        }
        // Two vectors a step: a step count the compiler cannot tell keeps GCC at -O3 from
        // unrolling the loop into more values than there are registers.
        for (const unsigned char* const stop = at + (left() >= block ? block : 2 * lanes); at != stop; at += 2 * lanes) {
            errors = _mm_or_si128(errors, _mm_or_si128(errors_at(at), errors_at(at + lanes)));
        }
    }
    if (left() >= lanes) {
        errors = _mm_or_si128(errors, errors_at(at));
        at += lanes;
    }
    return _mm_movemask_epi8(errors) != 0 ? nullptr : at;
}

}  // namespace

State baseline(State from, std::string_view piece) {
    return framed(from, piece, lanes, lanes + block,
                  [](const unsigned char* at, const unsigned char* end) { return checked(at, end); });
}

}  // namespace utf8::kernel
