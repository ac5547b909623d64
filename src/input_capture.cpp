#include "input_capture.hpp"

#include <algorithm>

namespace {

// Input that is not kept is read in pieces this large, once the buffer has grown to them.
constexpr std::size_t discarding_piece = std::size_t{64} << 10;

}  // namespace

std::span<char> InputCapture::room(std::size_t needed) noexcept {
    if (!out_of_memory_) {
        room_ = input_.spare_room(keeping_ ? needed : std::max(needed, discarding_piece));
        if (!room_.empty()) return room_;
        out_of_memory_ = true;
    }
    return room_ = last_resort_;
}

void InputCapture::take(std::size_t count) noexcept {
    if (!keeping_) return;
    validator_.take({room_.data(), count});
    if (!out_of_memory_) input_.grow_into_spare_room(count);
}

void InputCapture::finish() noexcept {
    if (!validator_.is_valid()) {
        input_.shrink_to(0);
    } else if (keeping_ && out_of_memory_) {
        input_.shrink_to(utf8::whole_characters_length(input_.text()));
    }
}
