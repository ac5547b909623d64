// How standard input that is no console is read on Windows: what each outcome of ReadFile
// means for a pipe, a file or a device. Written over the few calls it makes, so that a test
// can script what the system answers.
#pragma once

#include <windows.h>

#include <algorithm>
#include <span>

#include "platform.hpp"

namespace platform {

// What one ReadFile gave: whether it succeeded, the bytes it read, and the error when it failed.
struct SystemRead {
    bool succeeded;
    DWORD count;
    DWORD error;
};

// How long the program sleeps at most between reads of a non-blocking pipe that is empty, in
// milliseconds: about one tick of the system's clock.
inline constexpr DWORD longest_pause_for_input = 16;

// Reads the next piece of `input` into `room`. `input` gives:
//   read(room) -> SystemRead        one ReadFile
//   is_pipe() -> bool               a pipe the system knows as one (an anonymous or a named pipe)
//   connect() -> SystemRead         ConnectNamedPipe: whether a client has connected, or why not
//   has_writer() -> SystemRead      PeekNamedPipe: whether the pipe still has a writer
//   pause(DWORD milliseconds)
// A pipe ends only when its writers have gone (ERROR_BROKEN_PIPE). A read of no bytes from
// one is a message of none, or a host's write of none, which Windows hands to the reader as
// it is: the next read follows. Anything else (a file, a device, and Wine's view of a Linux
// pipe, which the system does not know as a pipe) ends where a read gives no bytes.
template <typename Input>
ReadResult read_input(Input& input, std::span<char> room) noexcept {
    // Windows has no call that waits for a pipe in PIPE_NOWAIT mode to fill or to be connected
    // to, so the program sleeps between tries, a little longer each time, never spinning.
    DWORD pause = 0;
    const auto sleep_a_little = [&] {
        pause = std::clamp<DWORD>(pause * 2, 1, longest_pause_for_input);
        input.pause(pause);
    };
    for (;;) {
        const SystemRead read = input.read(room);
        if (read.succeeded) {
            if (read.count != 0) return {ReadStatus::data, read.count};
            if (!input.is_pipe()) return {ReadStatus::end_of_input, 0};
            continue;
        }
        switch (read.error) {
            case ERROR_MORE_DATA:  // what fitted of a longer message; the rest comes next
                return {ReadStatus::data, read.count};
            case ERROR_BROKEN_PIPE:  // the writers have closed the pipe
                return {ReadStatus::end_of_input, 0};
            case ERROR_PIPE_LISTENING: {
                // The server end of a named pipe that no client has opened yet: the input is
                // what the client sends once it comes. In PIPE_NOWAIT mode ConnectNamedPipe
                // does not wait for it but says the pipe is still listening.
                const SystemRead connected = input.connect();
                if (connected.succeeded) continue;
                if (connected.error != ERROR_PIPE_LISTENING) return {ReadStatus::error, 0};
                sleep_a_little();
                continue;
            }
            case ERROR_NO_DATA: {
                // A pipe in PIPE_NOWAIT mode with nothing in it yet, as long as it still has a
                // writer.
                const SystemRead writer = input.has_writer();
                if (!writer.succeeded) {
                    return {writer.error == ERROR_BROKEN_PIPE ? ReadStatus::end_of_input : ReadStatus::error, 0};
                }
                sleep_a_little();
                continue;
            }
            default:
                return {ReadStatus::error, 0};
        }
    }
}

}  // namespace platform
