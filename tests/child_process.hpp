// Runs the executable under test the way a host runs its post-update step: as a child
// process with an environment, bytes on stdin and stdout/stderr in a chosen state. A POSIX
// host starts it with fork and exec (child_process_posix.cpp), a Windows host with
// CreateProcessW (child_process_windows.cpp); what a system lacks, it says it lacks.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace host {

// What the child's standard output or standard error is connected to.
enum class Sink {
    pipe,         // read by the host to the end
    closed,       // the descriptor is closed when the child starts (Windows: no handle)
    broken_pipe,  // a pipe whose reading end is already closed
    full_device,  // /dev/full: every write fails with "no space" (POSIX only)
    read_only,    // a descriptor open for reading only: every write fails (Windows: a temporary file, read back)
    file,         // a regular file, read by the host once the child has ended (Windows: a temporary file)
    socket,       // one end of a stream socket pair, read by the host to the end, as Node gives its children (POSIX only)
    // Standard input's own stream socket (with Source::stream_socket), read by the host from its
    // end once it has shut that down for writing: one connection for both, as inetd gives it (POSIX only)
    input_socket,
    // Windows only:
    invalid_handle,  // INVALID_HANDLE_VALUE given as the handle
    inherited,       // the host's own (its console, where it has one), not made for the child
};

enum class Source {
    pipe,            // `input` written to a pipe in `chunks` with `pause` between them, then closed
    packet_pipe,     // the same through a pipe in packet mode (Linux: pipe2 with O_DIRECT)
    message_socket,  // the same through a SOCK_SEQPACKET socket pair: each write one message
    // The same through a stream socket pair, as Node gives its children, then shut down for
    // writing: the host keeps its end until the child has ended and reads nothing from it.
    stream_socket,
    closed,          // the descriptor is closed when the child starts (Windows: no handle)
    file,            // the file at `input_path`
    // Windows only: a named pipe's reading end...
    message_pipe,       // ...of a pipe of messages, read in messages: each write one message
    message_type_pipe,  // ...of a pipe of messages, read in bytes
    listening_pipe,     // ...on the server side, whose client (the host) connects only after `first_pause`
    inherited,          // the host's own (its console, where it has one), not made for the child
};

enum class BrokenPipeSignal { default_action, ignored };

struct Launch {
    std::vector<std::pair<std::string, std::string>> environment;  // set on top of the host's
    std::vector<std::string> arguments;
    std::string working_directory;  // empty: the host's
    Source stdin_source = Source::pipe;
    std::string input;
    int input_repeats = 1;  // `input` is sent this many times over: a large input the host need not hold
    std::string input_path;
    int chunks = 1;
    std::size_t write_size = 0;  // when not 0: `input` goes in writes of this many bytes instead
    std::chrono::milliseconds pause{0};
    // When not empty: `input` goes in exactly these writes, in bytes (0: a write of no bytes),
    // with `pause` before each one after the first, in place of `chunks` and `write_size`.
    std::vector<std::size_t> writes;
    std::chrono::milliseconds first_pause{0};  // before the first write
    bool non_blocking_stdin = false;  // the pipe's reading end marked O_NONBLOCK (Windows: PIPE_NOWAIT), as some hosts leave it
    Sink stdout_sink = Sink::pipe;
    Sink stderr_sink = Sink::pipe;
    BrokenPipeSignal broken_pipe_signal = BrokenPipeSignal::default_action;
    // Limits for the child, in bytes; 0: none. POSIX only: a Windows host has none to set.
    std::size_t address_space_limit = 0;  // RLIMIT_AS
    std::size_t file_size_limit = 0;      // RLIMIT_FSIZE
    std::size_t stack_limit = 0;          // RLIMIT_STACK
    // Windows only: the child runs in a job that holds each of its processes to this many
    // committed bytes; 0: in no job.
    std::size_t job_memory_limit = 0;
    // The processor time the child has used by the time the last write is due, in
    // `Finished::cpu_ms_before_last_write` (Windows).
    bool measure_cpu_while_waiting = false;
    // Started in place of the target's executable, with no runner, when not empty.
    std::string executable;
    // Called once, the moment the first byte arrives on stdout or stderr, while the
    // child may still be running.
    std::function<void()> on_first_output;
    // How long the child may run before it is killed and counted as timed out.
    std::chrono::seconds time_limit{120};
    // The host keeps a reading end of the stdin pipe until the child has ended, as timeout(1),
    // a shell or strace that started the child would, and tells its width afterwards (Linux).
    bool host_holds_stdin_read_end = false;
    // When not 0: the child inherits descriptors 3 to this one open, as from a host that hands
    // down many (POSIX only).
    int inherited_descriptors_up_to = 0;
};

struct Finished {
    std::string out;
    std::string err;
    int exit_status = -1;   // -1 when the child did not exit normally
    int signal = 0;         // the signal that ended it, if one did
    bool timed_out = false;
    std::size_t input_written = 0;  // bytes of `input` the child took before closing stdin
    bool did_not_start = false;     // the system refused to start it
    double cpu_ms_before_last_write = -1;  // with `measure_cpu_while_waiting`; -1: not known
    // With `host_holds_stdin_read_end`: the stdin pipe's width as the host made it, and once
    // the child ended.
    int stdin_pipe_width_at_start = -1;
    int stdin_pipe_width = -1;
    double processor_seconds = -1;  // user and system time of the child; -1 where the host cannot tell
};

// Whether this system offers `source` for a child's standard input, `sink` for its output.
bool is_available(Source source);
bool is_available(Sink sink);

// Where the executable under test is, and what (an emulator) to run it through.
struct Target {
    std::string executable;
    std::vector<std::string> runner;
    bool is_windows = false;
    bool is_sanitized = false;       // built with sanitizers, which need address space of their own
    bool is_portable_posix = false;  // built without Linux's own calls, as for macOS and the BSDs
    bool is_memcheck = false;        // run under valgrind, which the limits a host sets bind as well
};
const Target& target();
void set_target(Target);

// The host's environment, less any POST_FIXTURE_ variable, plus `launch.environment` (on a
// Windows host in UTF-8 that may spell a lone surrogate, as WTF-8 does, for a value that is
// not valid UTF-16). The program, when Wine itself failed to start it, is started once more,
// and the output says so; this is the one place where that happens for what a host starts.
Finished run(const Launch& launch);

// Each launch run by a host thread of its own, all started at the same moment, as host suites
// that run in parallel start their children; what each run gave, in the launches' order.
std::vector<Finished> run_at_once(const std::vector<Launch>& launches);

// Whether the program runs under Wine: started through it from a POSIX host, or started by
// a Windows host that is itself running under Wine.
bool program_runs_under_wine();

// Whether a child's address space is held to the limit it sets: some systems accept RLIMIT_AS
// and apply nothing.
bool address_space_limit_is_enforced();

// Whether the program can be started without one of its standard streams (Sink::closed,
// Source::closed): a Windows program started through Wine from a POSIX host is always given
// its three.
bool can_start_without_a_stream();

// Whether the host hands the program an environment of UTF-16 (a Windows host), in which a
// value that is not valid UTF-16 can be given, or of bytes (a POSIX host, Wine turning them
// into UTF-16 on their way in).
bool hands_over_utf16_environment();

// Whether the host can tell the width of the stdin pipe (`host_holds_stdin_read_end`).
bool tells_pipe_width();

// A FIFO at `path`; false where the system has none (Windows).
bool make_fifo(const std::filesystem::path& path);
// All that a writer sends through the FIFO at `path`, which is opened for reading now, without
// waiting for a writer; `opened` is called then, and reading starts `delay` later: a reader
// that is there, but slow.
std::string read_fifo(const std::filesystem::path& path, std::chrono::milliseconds delay = {},
                      const std::function<void()>& opened = {});

// Runs `host` in a process of its own as an unprivileged user (uid and gid 65534), so that
// the pipes it makes for its children count against that user's pipe budget; true when
// `host` returned true there. Empty, with the reason, where this host cannot become one.
struct AsAnotherUser {
    bool ran = false;
    bool succeeded = false;
    std::string why_not;
};
AsAnotherUser run_as_unprivileged_user(const std::function<bool()>& host);

// Readies this process to host many children at once; a Windows host marks the target as
// Windows's, since it runs nothing else.
void prepare_host(Target& target);

}  // namespace host
