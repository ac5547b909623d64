// Contiguous memory for the whole of standard input, grown as the input arrives. Small input
// stays inside the object and needs no memory from the system at all; larger input moves to
// memory from the system, which grows without copying what it holds wherever the system can
// do that (Linux, 64-bit Windows), and by copying elsewhere. Only what has arrived is ever
// resident.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstddef>
#include <span>
#include <string_view>

class InputBuffer {
public:
    // A buffer that holds no more than `most` bytes, as if memory ran out there. One made
    // in the program's own storage is ready before the program starts, at no cost.
    constexpr explicit InputBuffer(std::size_t most) noexcept
        : capacity_(std::min(most, inline_capacity)), most_(most), inline_{} {}
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;
    ~InputBuffer();

    std::string_view text() const noexcept { return {data(), size_}; }
    // Keeps only the first `size` bytes (no more than there are).
    void shrink_to(std::size_t size) noexcept;

    // Writable memory just past the text, grown until at least `wanted` bytes are left (as
    // far as memory allows); empty when no more memory can be had. Growth asks for less
    // and less before it gives up, so that what is kept is as long as the memory allows.
    std::span<char> spare_room(std::size_t wanted = 1) noexcept;
    // Adds the first `count` bytes of the spare room to the text.
    void grow_into_spare_room(std::size_t count) noexcept { size_ += count; }

    // The buffer's own storage, once the text has moved out of it to memory from the system;
    // empty before. What is put there is no part of the text.
    std::span<char> storage_left_behind() noexcept {
        return grown_ != nullptr ? std::span<char>(inline_) : std::span<char>();
    }

private:
    // 1 KiB of input, and room left beside it for a read from a pipe, which must have room
    // for a whole packet (4 KiB on Linux).
    static constexpr std::size_t inline_capacity = std::size_t{5} << 10;

    char* data() noexcept { return grown_ != nullptr ? grown_ : inline_.data(); }
    const char* data() const noexcept { return grown_ != nullptr ? grown_ : inline_.data(); }
    bool grow() noexcept;

    char* grown_ = nullptr;  // nullptr: the text is in `inline_`
    std::size_t size_ = 0;
    std::size_t capacity_ = inline_capacity;
    std::size_t most_ = SIZE_MAX;
    std::array<char, inline_capacity> inline_;
};
