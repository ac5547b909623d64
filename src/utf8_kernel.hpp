// Internal: the kernels behind utf8::Validator. Each takes the state that the text so far
// left (`accept` at its start) and the next piece of it, cut anywhere, and returns the state
// after that piece: `accept`, `reject`, or one inside a sequence that the piece cuts off.
// Both are built on every target, so that tests can hold each against the other.
#pragma once

#include <string_view>

#include "utf8_dfa.hpp"

namespace utf8::kernel {

using dfa::State;
using dfa::accept;
using dfa::reject;

// Portable: the state machine, skipping ASCII a word at a time.
State scalar(State from, std::string_view piece);

// For this processor's vector unit, picked by the build: SSE2 on x86-64, NEON on AArch64,
// the portable kernel elsewhere.
State vector(State from, std::string_view piece);
extern const std::string_view vector_name;

}  // namespace utf8::kernel
