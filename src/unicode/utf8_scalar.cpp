// The portable kernel: the state machine, with ASCII skipped a word at a time between
// sequences. Words are tested only for a top bit set in any byte, which reads the same in
// either byte order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utf8_kernel.hpp"

namespace utf8::kernel {
namespace {

using dfa::settled;
using dfa::step;

constexpr std::uint64_t top_bit_of_each_byte = 0x8080808080808080u;
constexpr std::size_t word = sizeof(std::uint64_t);
// Between two tests for ASCII, the one walk takes this many bytes byte by byte.
constexpr std::size_t stretch = 64;
// Four walks over as many parts of a piece keep the processor busy where one waits on
// itself, each state depending on the one before it; below this, one walk is enough.
constexpr std::size_t four_walks_from = 4096;
constexpr int parts = 4;
// The four walks skip ASCII a block at a time, when all four stand on one.
constexpr std::size_t block = 64;

static_assert(accept == 0, "states between sequences combine with |");

bool is_ascii(const unsigned char* at, std::size_t length) {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i + word <= length; i += word) {
        std::uint64_t bytes;
        std::memcpy(&bytes, at + i, word);
        any |= bytes;
    }
    return (any & top_bit_of_each_byte) == 0;
}

// Whether the `length` bytes at `at`, fewer than two words, are ASCII: two loads that may
// overlap rather than a step per byte, which is most of what a short piece costs.
bool is_short_ascii(const unsigned char* at, std::size_t length) {
    if (length >= word) {
        std::uint64_t first, last;
        std::memcpy(&first, at, word);
        std::memcpy(&last, at + length - word, word);
        return ((first | last) & top_bit_of_each_byte) == 0;
    }
    if (length >= word / 2) {
        std::uint32_t first, last;
        std::memcpy(&first, at, word / 2);
        std::memcpy(&last, at + length - word / 2, word / 2);
        return ((first | last) & static_cast<std::uint32_t>(top_bit_of_each_byte)) == 0;
    }
    unsigned char any = 0;
    for (std::size_t i = 0; i < length; ++i) any = static_cast<unsigned char>(any | at[i]);
    return any < 0x80;
}

State walk(State state, const unsigned char* at, const unsigned char* end) {
    while (at != end) {
        if (settled(state) == accept) {
            while (end - at >= static_cast<std::ptrdiff_t>(2 * word) && is_ascii(at, 2 * word)) at += 2 * word;
            if (end - at < static_cast<std::ptrdiff_t>(2 * word) && is_short_ascii(at, static_cast<std::size_t>(end - at))) {
                return accept;
            }
        }
        const unsigned char* const stop = at + std::min<std::ptrdiff_t>(end - at, stretch);
        for (; at != stop; ++at) state = step(state, *at);
        if (settled(state) == reject) return reject;
    }
    return settled(state);
}

State four_walks(State state, const unsigned char* begin, const unsigned char* end) {
    // Parts after the first start where a sequence can start; one that starts on a fourth
    // continuation byte in a row is rejected, as it should be.
    const std::size_t size = static_cast<std::size_t>(end - begin);
    const unsigned char* from[parts];
    const unsigned char* to[parts];
    for (int i = 0; i < parts; ++i) {
        from[i] = begin + size / parts * static_cast<std::size_t>(i);
        for (int skipped = 0; i > 0 && skipped < 3 && dfa::is_continuation(*from[i]); ++skipped) ++from[i];
    }
    for (int i = 0; i < parts; ++i) to[i] = i + 1 < parts ? from[i + 1] : end;
    std::size_t common = static_cast<std::size_t>(to[0] - from[0]);
    for (int i = 1; i < parts; ++i) common = std::min(common, static_cast<std::size_t>(to[i] - from[i]));

    // Named states rather than an array, so that they stay in registers.
    State s0 = state, s1 = accept, s2 = accept, s3 = accept;
    for (std::size_t at = 0; at < common;) {
        const std::size_t stop = std::min(common, at + block);
        if (stop - at == block && settled(s0 | s1 | s2 | s3) == accept && is_ascii(from[0] + at, block) &&
            is_ascii(from[1] + at, block) && is_ascii(from[2] + at, block) && is_ascii(from[3] + at, block)) {
            at = stop;
            continue;
        }
        for (; at != stop; ++at) {
            s0 = step(s0, from[0][at]);
            s1 = step(s1, from[1][at]);
            s2 = step(s2, from[2][at]);
            s3 = step(s3, from[3][at]);
        }
    }
    const State states[parts] = {s0, s1, s2, s3};
    for (int i = 0; i < parts; ++i) {
        state = walk(states[i], from[i] + common, to[i]);
        if (i + 1 < parts && state != accept) return reject;
    }
    return state;
}

}  // namespace

State scalar(State from, std::string_view piece) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* const end = begin + piece.size();
    if (settled(from) == reject) return reject;
    return piece.size() < four_walks_from ? walk(from, begin, end) : four_walks(from, begin, end);
}

}  // namespace utf8::kernel
