// Every call the program makes to the operating system: the environment, the standard
// streams, the seam file, memory for the input and the process exit. One implementation
// file per platform sits beside this header; nothing outside them needs to know which
// platform it runs on. No function here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The value of environment variable `name` as the process holds it, in UTF-8 where the
// environment holds UTF-16. nullopt when it is absent, or when a UTF-16 value is not valid
// UTF-16 (a value in bytes is handed over as it is, valid or not).
std::optional<std::string> environment_variable(const char* name) noexcept;

// Called first. Afterwards a write to a pipe whose reader has gone fails with an error
// instead of ending the process, and a standard stream that the process was started
// without stays missing: the first file the program opens cannot take its place.
void prepare_standard_streams() noexcept;

struct WriteError {
    bool wrote_nothing;       // the system accepted a write and wrote zero bytes
    std::string description;  // otherwise, the system's description of the error
};

enum class StandardStream { output, error };

// Writes the whole of `text` straight to the system: the program keeps no stream buffer,
// so there is never anything left to flush. Interrupted writes are repeated and partial
// ones continued. A stream the process was started without swallows the text.
[[nodiscard]] std::optional<WriteError> write_standard(StandardStream stream,
                                                       std::string_view text) noexcept;

// Contiguous memory for the whole of standard input. Address space is reserved up front
// and committed as the input grows, so the bytes are never copied to make room and no
// unused growth stays resident.
class InputBuffer {
public:
    InputBuffer() noexcept = default;
    InputBuffer(InputBuffer&& other) noexcept
        : data_(other.data_), size_(other.size_), committed_(other.committed_), reserved_(other.reserved_) {
        other.data_ = nullptr;
        other.size_ = other.committed_ = other.reserved_ = 0;
    }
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

// Told of each piece of standard input as it arrives, while it is still in the cache.
class InputListener {
public:
    virtual void received(std::string_view piece) noexcept = 0;

protected:
    ~InputListener() = default;
};

// Both read standard input to its end: the end of a file, a pipe whose writing end has
// been closed, or a standard input the process was started without (at once). A read
// error other than an interruption stops reading; what came before it is kept.
void read_standard_input(InputBuffer& buffer, InputListener& listener) noexcept;
void drain_standard_input() noexcept;

// A file the program writes, closed when the object goes.
class OutputFile {
public:
    // Opens `path` for writing, creating the file or truncating it to zero length.
    static std::optional<OutputFile> create_or_truncate(std::string_view path) noexcept;

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile();

    // Interrupted writes are repeated and partial ones continued.
    [[nodiscard]] std::optional<WriteError> write_all(std::string_view bytes) noexcept;

private:
    explicit OutputFile(std::intptr_t handle) noexcept : handle_(handle) {}

    std::intptr_t handle_;
};

[[noreturn]] void exit_process(int status) noexcept;

}  // namespace platform
