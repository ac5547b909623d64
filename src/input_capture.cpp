#include "input_capture.hpp"

#include <algorithm>

namespace {

// Input that is not kept is read in pieces this large once a read has filled what the buffer
// had, which says there is more to come: a short or empty input needs no memory at all.
constexpr std::size_t discarding_piece = std::size_t{64} << 10;
// Held input is checked in pieces this large rather than after each read. Checked between
// two reads, a piece that takes less time than the host's next write into the pipe leaves the
// next read waiting on that write, and Linux lets it spin for the pipe's lock meanwhile
// (measured: a sixth more system time for a large input than reading with no check at
// all); a piece this large keeps the reads back to back, and is still in the cache.
constexpr std::size_t checking_batch = std::size_t{4} << 20;

}  // namespace

std::span<char> InputCapture::room_if_enough(std::size_t needed) noexcept {
    needed_ = needed;
    short_of_needed_ = false;
    room_ = out_of_memory_ ? room_past_memory() : input_.spare_room(needed);
    return room_;
}

std::span<char> InputCapture::room_for_waiting(std::size_t waiting) noexcept {
    // Less than a read needs, and less than is waiting, would lose what does not fit: that is
    // memory run out too. With nothing waiting (the end), the read takes what it finds.
    if (!out_of_memory_ && (waiting > room_.size() || room_.empty())) {
        out_of_memory_ = true;
        check_held();
        room_ = room_past_memory();
    }
    if (waiting != 0 && waiting <= room_.size()) return room_ = room_.first(waiting);
    short_of_needed_ = room_.size() < needed_;
    return room_;
}

// Past the memory, reads go where nothing is kept: the buffer's own storage once the input
// has outgrown it, which has room for a whole packet, or what is left of it while it still
// holds the input, or else a little on the stack.
std::span<char> InputCapture::room_past_memory() noexcept {
    std::span<char> room = input_.storage_left_behind();
    if (const std::span<char> left = input_.spare_room(0); left.size() > room.size()) room = left;
    if (room.size() < last_resort_.size()) room = last_resort_;
    return room;
}

void InputCapture::take(std::size_t count) noexcept {
    if (!keeping_) {
        // Asked for once: when memory is short, what the buffer has will do.
        if (count == room_.size() && !asked_for_discarding_piece_) {
            asked_for_discarding_piece_ = true;
            (void)input_.spare_room(discarding_piece);
        }
        return;
    }
    // A read that filled less room than it needed may have dropped the rest of a packet or a
    // message, and that rest was never checked.
    if (short_of_needed_ && count == room_.size()) lost_ = true;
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
    if (lost_ || !validator_.is_valid()) {
        input_.shrink_to(0);
    } else if (keeping_ && out_of_memory_) {
        input_.shrink_to(utf8::whole_characters_length(input_.text()));
    }
}
