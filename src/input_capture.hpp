// Standard input taken in whole: read to its end and checked as UTF-8 piece by piece, while
// each piece is still in the cache. Input that is not valid UTF-8 is captured as empty.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "input_buffer.hpp"
#include "platform.hpp"
#include "utf8.hpp"

// Memory for reads whose bytes are not kept.
std::span<char> scratch_memory() noexcept;

// One capture in progress. Use it through `capture_input` below.
class InputCapture {
public:
    // Where the next read goes. When the buffer can grow no more, the rest of the input
    // still has to be read to its end, so that a host is never left writing into a pipe
    // that nobody reads: it then goes to scratch memory and is not kept.
    std::span<char> room() noexcept;
    // The first `count` bytes of the room last given now hold input.
    void take(std::size_t count) noexcept;
    // The captured input: all of it, or nothing when it is not valid UTF-8.
    InputBuffer finish() && noexcept;

private:
    InputBuffer input_;
    std::span<char> room_;
    utf8::Validator validator_;
    bool buffer_is_full_ = false;
};

// Reads with `read_piece` (platform::ReadResult(std::span<char> room)) until the end of
// input or a read error; what came before an error is kept.
template <typename ReadPiece>
InputBuffer capture_input(ReadPiece&& read_piece) noexcept {
    InputCapture capture;
    for (;;) {
        const platform::ReadResult read = read_piece(capture.room());
        if (read.status != platform::ReadStatus::data) break;
        capture.take(read.count);
    }
    return std::move(capture).finish();
}

// Reads with `read_piece` until the end of input or a read error, keeping nothing.
template <typename ReadPiece>
void drain_input(ReadPiece&& read_piece) noexcept {
    const std::span<char> scratch = scratch_memory();
    while (read_piece(scratch).status == platform::ReadStatus::data) {
    }
}
