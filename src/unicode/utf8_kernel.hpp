// Internal: the kernels behind utf8::Validator. Each takes the state that the text so far
// left (`accept` at its start) and the next piece of it, cut anywhere, and returns the state
// after that piece: `accept`, `reject`, or one inside a sequence that the piece cuts off.
// Every kernel for the processor's family is built, so that tests can hold each against the
// others on any processor that runs it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "utf8_dfa.hpp"

namespace utf8::kernel {

using dfa::State;
using dfa::accept;
using dfa::reject;

using Check = State (*)(State from, std::string_view piece);

// Portable: the state machine, skipping ASCII a word at a time.
State scalar(State from, std::string_view piece);

// For the vector unit that every processor of the family built for has: SSE2 on x86-64,
// NEON on AArch64, the portable kernel elsewhere. Needs no question to the processor.
State baseline(State from, std::string_view piece);

struct Kernel {
    std::string_view name;
    Check check;
    bool (*runs_here)();  // asks the processor (cpuid on x86-64) where that is needed
};

// Every kernel built for this processor's family, the portable one first and each faster
// than the one before it; for tests, which force each one that runs here.
std::span<const Kernel> kernels();

// The fastest kernel this processor runs. Asking the processor costs more than checking a
// small input does, so utf8::Validator asks only once more than this much has been taken:
// as much as a pipe holds before it is widened.
Kernel native();
inline constexpr std::size_t native_from = std::size_t{64} << 10;

// The frame the vector kernels share. The state machine takes the first `head` bytes of a
// piece, and with them what a piece before left open; from there on every byte has three
// before it. `body(at, end)` checks whole vectors from `at`, each byte against the three
// before it, and returns where it stopped, or nullptr when it found a malformed byte. The
// state machine takes the rest from the start of the last sequence checked, which may go on
// past where the body stopped. Pieces shorter than `shortest` go to the state machine alone.
template <typename Body>
State framed(State from, std::string_view piece, std::size_t head, std::size_t shortest, Body body) {
    if (piece.size() < shortest) return scalar(from, piece);
    if (scalar(from, piece.substr(0, head)) == reject) return reject;
    const auto* const begin = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* const end = begin + piece.size();
    const unsigned char* const stopped = body(begin + head, end);
    if (stopped == nullptr) return reject;
    const unsigned char* const rest = dfa::last_sequence_start(stopped);
    return scalar(accept, {reinterpret_cast<const char*>(rest), static_cast<std::size_t>(end - rest)});
}

}  // namespace utf8::kernel
