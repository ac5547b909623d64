// Every call the program makes to the operating system: the environment, the standard
// streams, the seam file, memory for the input and the process exit. The build picks the
// platform's files (platform_posix*.cpp or platform_windows*.cpp); nothing outside them
// needs to know which platform it runs on. No function here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

// The value of environment variable `name` as the process holds it, in UTF-8 where the
// environment holds UTF-16. nullopt when it is absent, or when a UTF-16 value is not valid
// UTF-16 (a value in bytes is handed over as it is, valid or not). The view stays valid
// until the process ends and is followed by a NUL, so that it can serve as a path as it is.
std::optional<std::string_view> environment_variable(const char* name) noexcept;

// Called first. Afterwards a write to a pipe whose reader has gone fails with an error
// instead of ending the process, and a standard stream that the process was started
// without stays missing: the first file the program opens cannot take its place.
void prepare_standard_streams() noexcept;

struct WriteError {
    // The system's description of the error, or `wrote_nothing` when the system accepted a
    // write and wrote zero bytes. Valid until the next call into this layer.
    std::string_view description;
};
inline constexpr std::string_view wrote_nothing = "failed to write whole buffer";

enum class StandardStream { output, error };

// Writes the whole of `text` straight to the system: the program keeps no stream buffer,
// so there is never anything left to flush. Interrupted writes are repeated and partial
// ones continued. A stream the process was started without swallows the text.
[[nodiscard]] std::optional<WriteError> write_standard(StandardStream stream,
                                                       std::string_view text) noexcept;

// Memory for the input, which grows as it arrives. nullptr when the system refuses.
char* allocate_memory(std::size_t size) noexcept;
// The block's new place, `new_size` bytes long with its first `size` bytes kept, where the
// system can grow it without copying them: Linux moves the pages themselves, Windows
// commits the address space reserved behind the block, reserving more there once that runs
// out. nullptr otherwise, and the block stays as it was.
char* grow_without_copying(char* at, std::size_t size, std::size_t new_size) noexcept;
void release_memory(char* at, std::size_t size) noexcept;

enum class ReadStatus { data, end_of_input, error };
struct ReadResult {
    ReadStatus status;
    std::size_t count;  // bytes now at the start of the room given; 0 unless `data`
};

// The least room the next read of standard input must be given so that it drops nothing.
// Most input may be split anywhere (1 byte will do), but a read takes a pipe's packet or a
// socket's message whole and discards what does not fit: a pipe in packet mode needs room
// for its largest packet, a message socket for the message waiting (which this waits for).
[[nodiscard]] std::size_t room_for_next_read() noexcept;

// How many bytes standard input holds, waiting for some first: a read given room for no more
// than that takes nothing that comes after, and each packet or message it holds whole. 0 when
// none came and no writer is left; SIZE_MAX when the system cannot tell. Asked only when
// memory leaves a read less room than room_for_next_read() asks for.
[[nodiscard]] std::size_t bytes_waiting_on_standard_input() noexcept;

// Reads the next piece of standard input into `room` (not empty). The end of input is the
// end of a file, a pipe whose writing end has been closed, or a standard input the process
// was started without (at once). Interrupted reads are repeated; a descriptor that a host
// left non-blocking is waited on. Once the input has shown itself large, a read that finds
// the host's pipe full widens it, where the system can (Linux), so that the rest takes fewer
// reads.
[[nodiscard]] ReadResult read_standard_input(std::span<char> room) noexcept;

// Reads standard input to its end and throws it away where the system can do that without
// copying it into the process (a pipe, on Linux). False when it cannot, and what is left
// of the input is for the caller to read.
[[nodiscard]] bool discard_standard_input() noexcept;

// A file the program writes, closed when the object goes.
class OutputFile {
public:
    // Opens `path` for writing, creating the file or truncating it to zero length; what is
    // no file on a disk (a pipe, a terminal or console, a device) is written as it is, and a
    // path that names a socket among the program's own descriptors, which no open takes, is
    // written through that descriptor.
    // `path` is followed by a NUL, as an environment value or a std::string is; one that
    // holds a NUL of its own is refused rather than cut short.
    static std::optional<OutputFile> create_or_truncate(std::string_view path) noexcept;

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile();

    // Interrupted writes are repeated and partial ones continued, and a full pipe is waited
    // on while some other process may read it. Called once standard input is read to its
    // end: when the pipe is the program's own standard input, which nobody will read, the
    // write fails once it is full instead of waiting for a reader that can never come.
    [[nodiscard]] std::optional<WriteError> write_all(std::string_view bytes) noexcept;

private:
    explicit OutputFile(std::intptr_t handle) noexcept : handle_(handle) {}

    std::intptr_t handle_;
};

[[noreturn]] void exit_process(int status) noexcept;

}  // namespace platform
