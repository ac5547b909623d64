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

// Memory for the input: address space reserved with nothing behind it, then committed
// piece by piece as the input grows, so that nothing unused becomes resident.
char* reserve_address_space(std::size_t size) noexcept;  // nullptr when refused
bool commit_memory(char* at, std::size_t size) noexcept;
void release_address_space(char* at, std::size_t size) noexcept;

// Where standard input goes as it is read.
class InputSink {
public:
    // Writable memory for the next read; empty when there is no more, and reading stops.
    virtual std::span<char> room() noexcept = 0;
    // The first `count` bytes of the room last given now hold input.
    virtual void filled(std::size_t count) noexcept = 0;

protected:
    ~InputSink() = default;
};

// Both read standard input to its end: the end of a file, a pipe whose writing end has
// been closed, or a standard input the process was started without (at once). A read
// error other than an interruption stops reading; what came before it is kept.
void read_standard_input(InputSink& sink) noexcept;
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
