#include "input_buffer.hpp"

#include <algorithm>
#include <cstring>

#include "platform.hpp"

namespace {

// As much address space as a 64-bit process can spare without noticing; far less on 32 bits.
constexpr std::size_t first_reservation = std::size_t{1} << (sizeof(std::size_t) >= 8 ? 36 : 29);
constexpr std::size_t smallest_reservation = std::size_t{1} << 20;
constexpr std::size_t smallest_commit = std::size_t{64} << 10;
constexpr std::size_t largest_commit = std::size_t{64} << 20;

// Address space may be limited (ulimit -v, tools that watch every mapping): ask for less
// until it is granted, but never for less than `at_least`.
char* reserve(std::size_t& size, std::size_t at_least) noexcept {
    for (; size >= at_least && size >= smallest_reservation; size /= 2) {
        if (char* region = platform::reserve_address_space(size)) return region;
    }
    return nullptr;
}

}  // namespace

InputBuffer::InputBuffer(InputBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), committed_(other.committed_), reserved_(other.reserved_) {
    other.data_ = nullptr;
    other.size_ = other.committed_ = other.reserved_ = 0;
}

InputBuffer::~InputBuffer() {
    if (data_ != nullptr) platform::release_address_space(data_, reserved_);
}

std::span<char> InputBuffer::spare_room() noexcept {
    if (committed_ == size_) {
        if (committed_ == reserved_ && !move_to_larger_reservation()) return {};
        const std::size_t step =
            std::min(std::clamp(committed_, smallest_commit, largest_commit), reserved_ - committed_);
        if (!platform::commit_memory(data_ + committed_, step)) return {};
        committed_ += step;
    }
    return {data_ + size_, committed_ - size_};
}

// Only reached when the first reservation was cut short and the input outgrew it.
bool InputBuffer::move_to_larger_reservation() noexcept {
    std::size_t size = reserved_ == 0 ? first_reservation : reserved_ * 2;
    if (size <= reserved_) return false;
    char* const region = reserve(size, reserved_ + 1);
    if (region == nullptr) return false;
    if (data_ != nullptr) {
        if (!platform::commit_memory(region, committed_)) {
            platform::release_address_space(region, size);
            return false;
        }
        std::memcpy(region, data_, size_);
        platform::release_address_space(data_, reserved_);
    }
    data_ = region;
    reserved_ = size;
    return true;
}
