#include "input_buffer.hpp"

#include <algorithm>
#include <cstring>

#include "platform.hpp"

namespace {

// Past the inline capacity, start with a little more and then double, so that a run costs
// memory in proportion to what it is sent.
constexpr std::size_t first_capacity = std::size_t{64} << 10;
constexpr std::size_t largest_growth = std::size_t{1} << 30;
// Under a tight memory limit, growth falls back to steps as small as this.
constexpr std::size_t smallest_growth = std::size_t{4} << 10;

// The block's new place, `new_size` bytes long with its first `size` bytes kept; copied
// only where the system cannot grow it otherwise, which briefly needs both blocks at once.
char* grow_block(char* at, std::size_t size, std::size_t new_size) noexcept {
    if (char* const grown = platform::grow_without_copying(at, size, new_size)) return grown;
    char* const moved = platform::allocate_memory(new_size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, at, size);
    platform::release_memory(at, size);
    return moved;
}

}  // namespace

InputBuffer::~InputBuffer() {
    if (grown_ != nullptr) platform::release_memory(grown_, capacity_);
}

void InputBuffer::shrink_to(std::size_t size) noexcept { size_ = std::min(size_, size); }

std::span<char> InputBuffer::spare_room(std::size_t wanted) noexcept {
    while (capacity_ - size_ < wanted && grow()) {
    }
    return {data() + size_, capacity_ - size_};
}

bool InputBuffer::grow() noexcept {
    if (capacity_ == most_) return false;
    if (grown_ == nullptr) {
        for (std::size_t capacity = std::min(first_capacity, most_); capacity > inline_capacity; capacity /= 2) {
            grown_ = platform::allocate_memory(capacity);
            if (grown_ == nullptr) continue;
            std::memcpy(grown_, inline_.data(), size_);
            capacity_ = capacity;
            return true;
        }
        return false;
    }
    for (std::size_t growth = std::min({capacity_, largest_growth, most_ - capacity_}); growth > 0;
         growth = growth > smallest_growth ? growth / 2 : 0) {
        if (capacity_ + growth < capacity_) continue;  // beyond the address space
        char* const grown = grow_block(grown_, capacity_, capacity_ + growth);
        if (grown == nullptr) continue;
        grown_ = grown;
        capacity_ += growth;
        return true;
    }
    return false;
}
