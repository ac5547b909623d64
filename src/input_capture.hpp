// Standard input taken in whole: read to its end and checked as UTF-8 in pieces of a few MiB,
// each still in the cache. Input that is not valid UTF-8 is captured as empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "input_buffer.hpp"
#include "platform.hpp"
#include "unicode/utf8.hpp"

// One capture in progress. Use it through `capture_input_into` or `drain_input` below.
class InputCapture {
public:
    enum class Keep { everything, nothing };
    // Captures into `input`, which starts empty.
    InputCapture(InputBuffer& input, Keep keep) noexcept : input_(input), keeping_(keep == Keep::everything) {}

    // Where the next read goes: at least `needed` bytes. When memory runs out (the buffer
    // cannot give that much), the rest of the input is still read to its end and checked, so
    // that a host is never left writing into a pipe nobody reads; it is just not kept. A room
    // smaller than `needed` is cut to what `bytes_waiting` (std::size_t()) says standard input
    // holds, where that fits it: a read given no more than that cannot reach a packet that
    // came later, and takes each one it holds whole. Asked only then, so that the usual read
    // costs nothing more.
    template <typename BytesWaiting>
    std::span<char> room(std::size_t needed, BytesWaiting&& bytes_waiting) noexcept {
        const std::span<char> given = room_if_enough(needed);
        return given.size() >= needed ? given : room_for_waiting(bytes_waiting());
    }
    // The first `count` bytes of the room last given now hold input.
    void take(std::size_t count) noexcept;
    // Leaves in the buffer all of the input, or as much of it as there was memory for, cut
    // back to its last whole character; nothing when any of the input is not valid UTF-8, or
    // when a read may have lost bytes that did not fit the room memory left for it.
    void finish() noexcept;

private:
    InputBuffer& input_;
    // The room `needed` asks for, or as much as there is: the buffer's spare room while memory
    // lasts, and past it the largest place where nothing is kept.
    std::span<char> room_if_enough(std::size_t needed) noexcept;
    // The room last given, too small for `needed_`, once standard input is known to hold
    // `waiting` bytes (0: none, and no writer left; SIZE_MAX: cannot tell).
    std::span<char> room_for_waiting(std::size_t waiting) noexcept;
    std::span<char> room_past_memory() noexcept;
    // Checks what is held and not yet checked.
    void check_held() noexcept;

    std::span<char> room_;
    std::size_t needed_ = 1;   // the room the read last asked for needs
    std::size_t checked_ = 0;  // bytes of the held input the validator has taken
    bool keeping_;
    bool out_of_memory_ = false;
    bool asked_for_discarding_piece_ = false;
    bool short_of_needed_ = false;  // the room last given is smaller than the read needed
    bool lost_ = false;             // a read may have dropped bytes, which went unchecked
    utf8::Validator validator_;
    // Where input goes once the buffer can grow no more while it still holds the input in its
    // own storage and has less left of it than this. Small, as it is on the stack, which may
    // be limited too.
    std::array<char, 512> last_resort_;
};

// Input that may be split anywhere: any room will do for a read.
struct AnyRoom {
    constexpr std::size_t operator()() const noexcept { return 1; }
};
// Input of which nothing tells how much is waiting.
struct NothingKnownWaiting {
    constexpr std::size_t operator()() const noexcept { return SIZE_MAX; }
};

// Reads into `input`, which starts empty, with `read_piece` (platform::ReadResult(std::span<char>
// room)) until the end of input or a read error; what came before an error is kept. Each
// read is given at least as much room as `room_needed` (std::size_t()) asks for, as far as
// memory allows, since some input (a pipe's packet, a socket's message) is taken whole by a
// read, and what does not fit is lost. With less room than that, a read is given no more than
// `bytes_waiting` says is waiting, which loses nothing; when that does not fit either, a read
// that fills its room may have lost bytes, and the capture is empty. The buffer may live
// anywhere: one in static storage keeps the input's first bytes off a stack that a host may
// keep small.
template <typename ReadPiece, typename RoomNeeded = AnyRoom, typename BytesWaiting = NothingKnownWaiting>
void capture_input_into(InputBuffer& input, ReadPiece&& read_piece,
                        InputCapture::Keep keep = InputCapture::Keep::everything,
                        RoomNeeded&& room_needed = {}, BytesWaiting&& bytes_waiting = {}) noexcept {
    InputCapture capture(input, keep);
    const bool keeping = keep == InputCapture::Keep::everything;
    for (;;) {
        const platform::ReadResult read = read_piece(capture.room(keeping ? room_needed() : 1, bytes_waiting));
        if (read.status != platform::ReadStatus::data) break;
        capture.take(read.count);
    }
    capture.finish();
}

// The same reading, keeping nothing, with `scratch` (empty) to read into: what a read drops
// is lost to nobody.
template <typename ReadPiece>
void drain_input(InputBuffer& scratch, ReadPiece&& read_piece) noexcept {
    capture_input_into(scratch, read_piece, InputCapture::Keep::nothing);
}
