#include "input_capture.hpp"

#include <algorithm>
#include <array>

namespace {

// Input that is not kept is read in pieces this large, once the buffer has grown to them.
constexpr std::size_t discarding_piece = std::size_t{64} << 10;
// Held input is checked in pieces this large rather than after each read. Checked between
// two reads, a piece that takes less time than the host's next write into the pipe leaves the
// next read waiting on that write, and Linux lets it spin for the pipe's lock meanwhile
// (measured: a sixth more system time for a large input than reading with no check at
// all); a piece this large keeps the reads back to back, and is still in the cache.
constexpr std::size_t checking_batch = std::size_t{4} << 20;

// Where input goes once the buffer can grow no more: room for a whole packet of a pipe with
// 4 KiB pages, as a read with less loses the rest of the packet. In the program's own
// storage, as the stack may be limited too; touched only when the system has no memory left
// to give. Its contents are never kept, so captures may share it.
alignas(64) std::array<char, 4096> last_resort;

}  // namespace

std::span<char> InputCapture::room(std::size_t needed) noexcept {
    if (!out_of_memory_) {
        room_ = input_.spare_room(keeping_ ? needed : std::max(needed, discarding_piece));
        // Less than a read needs would lose what does not fit: that is memory run out too.
        if (room_.size() >= needed) return room_;
        out_of_memory_ = true;
        check_held();
    }
    return room_ = last_resort;
}

void InputCapture::take(std::size_t count) noexcept {
    if (!keeping_) return;
    if (out_of_memory_) {
        validator_.take({room_.data(), count});
        return;
    }
    input_.grow_into_spare_room(count);
    if (input_.text().size() - checked_ >= checking_batch) check_held();
}

void InputCapture::check_held() noexcept {
    const std::string_view held = input_.text();
    if (held.size() == checked_) return;
    // Not substr: its bounds check would bring in the C++ runtime's exceptions.
    validator_.take({held.data() + checked_, held.size() - checked_});
    checked_ = held.size();
}

void InputCapture::finish() noexcept {
    if (keeping_) check_held();
    if (!validator_.is_valid()) {
        input_.shrink_to(0);
    } else if (keeping_ && out_of_memory_) {
        input_.shrink_to(utf8::whole_characters_length(input_.text()));
    }
}
