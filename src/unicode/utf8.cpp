/*
 * Checks and decodes UTF-8 with one shared state machine. For checking, a `Validator` carries the
 * state from piece to piece through whichever kernel it has picked. Decoding steps the same
 * machine to find a sequence's length, then assembles the value from its bits, so both agree on
 * what is malformed.
 */
#include "utf8.hpp"

#include <cstddef>

#include "utf8_dfa.hpp"
#include "utf8_kernel.hpp"

namespace utf8 {
namespace {

using dfa::is_continuation;

constexpr char32_t replacement_character = 0xFFFD;

// Length of the well-formed sequence at `at`, or 0 when the bytes there are malformed.
std::size_t sequence_length(const unsigned char* at, std::size_t available) {
    dfa::State state = dfa::accept;
    for (std::size_t length = 1; length <= available && length <= 4; ++length) {
        // Unsettled, the state keeps bits of its table row above its own field, and the
        // comparisons below would miss.
        state = dfa::settled(dfa::step(state, at[length - 1]));
        if (state == dfa::accept) return length;
        if (state == dfa::reject) return 0;
    }
    // The text ended inside a sequence; four bytes always settle it.
    return 0;
}

// Needs a well-formed sequence: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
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

namespace kernel {

Kernel native() {
    const std::span<const Kernel> built = kernels();
    // Kernels are ordered slowest first, so the search runs from the back.
    for (auto kernel = built.rbegin(); kernel != built.rend(); ++kernel) {
        if (kernel->runs_here()) return *kernel;
    }
    return built.front();
}

}  // namespace kernel

bool is_valid(std::string_view text) {
    Validator validator;
    validator.take(text);
    return validator.is_valid();
}

void Validator::take(std::string_view piece) {
    if (state_ == dfa::reject) return;
    if (native_ == nullptr) {
        taken_ += piece.size();
        // The count includes this piece, so one large piece goes straight to the native kernel.
        if (taken_ <= kernel::native_from) {
            state_ = kernel::baseline(state_, piece);
            return;
        }
        native_ = kernel::native().check;
    }
    state_ = native_(state_, piece);
}

bool Validator::is_valid() const { return state_ == dfa::accept; }

std::size_t whole_characters_length(std::string_view text) {
    const unsigned char* bytes = bytes_of(text);
    std::size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 4) {
        --lead;
        if (!is_continuation(bytes[lead])) break;
    }
    // Only empty text leaves `lead` unmoved.
    if (lead == text.size()) return lead;
    const unsigned char first = bytes[lead];
    const std::size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    // "a" E2 82 has its lead at 1 and needs 4 bytes but has 3, so the answer is 1.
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
    // A shorter sequence ends before `end`: in "a" 80, "a" is whole but the stray 80 is not part
    // of it.
    if (length != end - begin) return {replacement_character, 1};
    return {value_of(bytes + begin, length), length};
}

}  // namespace utf8
