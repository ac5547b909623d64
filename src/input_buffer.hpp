// Contiguous memory for the whole of standard input. Address space is reserved up front
// and committed as the input grows, so the bytes are never copied to make room and no
// unused growth stays resident.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

class InputBuffer {
public:
    InputBuffer() noexcept = default;
    InputBuffer(InputBuffer&& other) noexcept;
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;
    ~InputBuffer();

    std::string_view text() const noexcept { return {data_, size_}; }
    void clear() noexcept { size_ = 0; }

    // Writable memory just past the text; empty when no more memory can be had.
    std::span<char> spare_room() noexcept;
    // Adds the first `count` bytes of the spare room to the text.
    void grow_into_spare_room(std::size_t count) noexcept { size_ += count; }

private:
    bool move_to_larger_reservation() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t committed_ = 0;
    std::size_t reserved_ = 0;
};
