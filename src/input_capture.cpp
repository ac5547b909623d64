#include "input_capture.hpp"

#include <array>

std::span<char> scratch_memory() noexcept {
    // In static storage, not on the stack: the program must run under the smallest stack
    // limits, and this memory never fails to be there.
    alignas(64) static std::array<char, 64 << 10> scratch;
    return scratch;
}

std::span<char> InputCapture::room() noexcept {
    if (!buffer_is_full_) {
        room_ = input_.spare_room();
        if (!room_.empty()) return room_;
        buffer_is_full_ = true;
    }
    return scratch_memory();
}

void InputCapture::take(std::size_t count) noexcept {
    if (buffer_is_full_) return;
    validator_.take({room_.data(), count});
    input_.grow_into_spare_room(count);
}

InputBuffer InputCapture::finish() && noexcept {
    if (!validator_.is_valid()) input_.clear();
    return std::move(input_);
}
