// The harness on a POSIX host: fork and exec, pipes, resource limits.
#include "child_process.hpp"
#include "child_process_system.hpp"
#include "scratch_directory.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs a program once in a child process and gathers its output, exit status or signal, and
// processor time. run_once builds arguments, environment and pipes while still in the host, forks,
// and leaves the child to become_child, which only rearranges descriptors and limits before exec.
// In the host a feeder thread writes standard input while collect reads both outputs, after which
// the child is reaped and any output files are read back. The writes rely on prepare_host having
// ignored SIGPIPE, so that a closed stdin comes back as an error. The remaining functions probe
// the system, handle FIFOs, switch user and spell paths for the target.
extern char** environ;

namespace host {
namespace {

// Packets and messages keep the bounds of each write, so a read gets at most one of them; bytes
// and stream_socket run writes together. The socket kinds carry data both ways.
enum class PipeKind { bytes, packets, messages, stream_socket };

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    // When the system call fails both ends stay -1, which the rest of the code takes as no
    // descriptor.
    explicit Pipe(PipeKind kind = PipeKind::bytes) {
        int ends[2];
#ifdef __linux__
        bool made = false;
        switch (kind) {
            case PipeKind::bytes: made = ::pipe2(ends, O_CLOEXEC) == 0; break;
            case PipeKind::packets: made = ::pipe2(ends, O_CLOEXEC | O_DIRECT) == 0; break;
            case PipeKind::messages: made = ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0; break;
            case PipeKind::stream_socket: made = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0; break;
        }
#else
        // Without pipe2 a child that another thread forks at this moment may hold these
        // ends until it execs; that only delays the end of its output.
        const bool made = (kind == PipeKind::stream_socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : ::pipe(ends)) == 0 &&
                          ::fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0;
#endif
        if (made) {
            read_end = ends[0];
            write_end = ends[1];
        }
    }
    ~Pipe() { close_both(); }
    // Taking the descriptor by reference lets it be marked as closed, so the destructor can follow
    // an explicit close. Closing the same number twice could hit a descriptor that another thread
    // has opened meanwhile.
    static void close_end(int& fd) {
        if (fd != -1) ::close(fd);
        fd = -1;
    }
    void close_both() {
        close_end(read_end);
        close_end(write_end);
    }
};

std::vector<std::string> child_environment(const Launch& launch) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // 13 is the length of the prefix. Such variables of the host's own are dropped, so the
        // child sees just those the launch sets.
        if (std::strncmp(*entry, "POST_FIXTURE_", 13) != 0) entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : launch.environment) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until exec. execve finds the end of the list by the null pointer.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls from here to exec: the host may have threads.
[[noreturn]] void become_child(int in, int out, int err, const Launch& launch, const char* directory,
                               char** argv, char** envp) {
    // A failed setup step ends the child with 126 and a failed exec with 127; the host sees either
    // as an ordinary exit status. Since the directory changes first, a relative program path is
    // looked up from the new one.
    if (directory != nullptr && ::chdir(directory) != 0) ::_exit(126);
    for (const auto& [resource, bytes] : {std::pair{RLIMIT_AS, launch.address_space_limit},
                                          std::pair{RLIMIT_FSIZE, launch.file_size_limit},
                                          std::pair{RLIMIT_STACK, launch.stack_limit}}) {
        // Zero leaves the limit as the child inherited it.
        if (bytes == 0) continue;
        const rlimit limit{bytes, bytes};
        if (::setrlimit(resource, &limit) != 0) ::_exit(126);
    }
    const BrokenPipeSignal broken_pipe_signal = launch.broken_pipe_signal;
    // An ignored signal stays ignored across exec, and the host ignores SIGPIPE, so the default
    // has to be restored explicitly.
    struct sigaction action {};
    action.sa_handler = broken_pipe_signal == BrokenPipeSignal::ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    const int wanted[3] = {in, out, err};
    // Move everything out of the way first, so that a dup2 never clobbers a source.
    int moved[3];
    // The copies land at 10 or above, clear of 0 to 2. With in at 1 and out at 0, a direct dup2 of
    // 1 onto 0 would destroy the source for stdout. A -1 is carried along and means that the
    // stream is to be closed.
    for (int i = 0; i < 3; ++i) moved[i] = wanted[i] < 0 ? -1 : ::fcntl(wanted[i], F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 3; ++i) {
        // dup2 leaves its new descriptor without close-on-exec, so 0 to 2 outlive exec while the
        // copies at 10 and above vanish.
        if (moved[i] < 0) {
            ::close(i);
        } else {
            ::dup2(moved[i], i);
        }
    }
    // Fills every number from 3 to the given one with /dev/null, open across exec. With a bound of
    // 20 and the spare at 5, dup2 fills 3, 4 and 6 to 20, and 5 stays as it is. This may overwrite
    // the copies made above, which are no longer needed by now.
    if (launch.inherited_descriptors_up_to > 0) {
        const int spare = ::open("/dev/null", O_RDONLY);
        for (int fd = 3; spare >= 0 && fd <= launch.inherited_descriptors_up_to; ++fd) {
            if (fd != spare) ::dup2(spare, fd);
        }
        if (spare > launch.inherited_descriptors_up_to) ::close(spare);
    }
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// Some of `bytes` into `fd`; 0 once the child has closed its stdin.
std::size_t write_some(int fd, std::string_view bytes) {
    for (;;) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // An interrupted write took nothing and is repeated; any other error, such as EPIPE, is
        // reported as 0.
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

void collect(int out_fd, int err_fd, const Launch& launch, Finished& finished,
             std::chrono::steady_clock::time_point until) {
    // Shared by both streams, so the callback runs once, for whichever speaks first, and before
    // its bytes are stored.
    bool anything_yet = false;
    // poll skips negative descriptors, so -1 marks a stream as finished or absent; the loop ends
    // when both are. The descriptors themselves are still closed by their Pipe.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* into[2] = {&finished.out, &finished.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // The time left is worked out afresh each round, so steady output cannot extend the
        // deadline. Less than a millisecond rounds down to 0 and counts as expired.
        if (left.count() <= 0) {
            finished.timed_out = true;
            return;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return;
        for (int i = 0; i < 2; ++i) {
            // A hang-up also sets revents, and the read that follows then returns 0 and ends the
            // stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                if (!anything_yet && launch.on_first_output) launch.on_first_output();
                anything_yet = true;
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
            }
        }
    }
}

// A file of its own for a child's output, gone from the file system already.
int anonymous_file() {
    // mkostemp writes the chosen name over the X's, so the string must be modifiable.
    std::string path = "/tmp/post_step_fixture_output.XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
}

bool is_regular_file(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// All that the file at `fd` holds; the file is closed afterwards.
std::string read_back(int fd) {
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    // The child's descriptor shares its file offset with this one and leaves it after the last
    // write. pread with an explicit offset starts at 0 regardless.
    while ((n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// execve takes no search path, and the runner may be given by name.
std::string resolve_program(const std::string& name) {
    // The search happens before the fork, because getenv and building strings are not
    // async-signal-safe.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view directories = path != nullptr ? path : "/usr/bin:/bin";
    while (!directories.empty()) {
        // A missing colon becomes the end of the text. For "/usr/bin:/bin" the colon is at 8, so 9
        // characters go and "/bin" is left; there the end is 4, min(5, 4) removes all of it and
        // the loop stops.
        const std::size_t colon = std::min(directories.find(':'), directories.size());
        std::string candidate = std::string(directories.substr(0, colon)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        directories.remove_prefix(std::min(colon + 1, directories.size()));
    }
    // Nothing was found: execve gets the bare name and looks for it in the child's working
    // directory.
    return name;
}

}  // namespace

bool is_available(Sink sink) { return sink != Sink::invalid_handle && sink != Sink::inherited; }

bool is_available(Source source) {
    if (source == Source::message_pipe || source == Source::message_type_pipe || source == Source::listening_pipe ||
        source == Source::inherited) {
        return false;
    }
#ifdef __linux__
    return true;
#else
    // Without pipe2 both of these kinds would come out as a plain pipe that keeps no bounds, so
    // they are reported as lacking.
    return source != Source::packet_pipe && source != Source::message_socket;
#endif
}

Finished run_once(const Launch& launch) {
    Finished finished;
    // Refused before anything is opened or started; the reason stands in err.
    if (!is_available(launch.stdin_source) || !is_available(launch.stdout_sink) || !is_available(launch.stderr_sink) ||
        launch.job_memory_limit != 0) {
        finished.err = "a POSIX host has no such stream or job";
        return finished;
    }
    // The runner goes before the target only; an executable named by the launch is started
    // directly. Either way the first word is the program that execve gets.
    std::vector<std::string> arguments = launch.executable.empty() ? target().runner : std::vector<std::string>{};
    arguments.push_back(launch.executable.empty() ? target().executable : launch.executable);
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    arguments[0] = resolve_program(arguments[0]);
    std::vector<std::string> environment = child_environment(launch);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment);

    const bool piped_in = launch.stdin_source == Source::pipe || launch.stdin_source == Source::packet_pipe ||
                          launch.stdin_source == Source::message_socket || launch.stdin_source == Source::stream_socket;
    Pipe in(launch.stdin_source == Source::packet_pipe      ? PipeKind::packets
            : launch.stdin_source == Source::message_socket ? PipeKind::messages
            : launch.stdin_source == Source::stream_socket  ? PipeKind::stream_socket
                                                            : PipeKind::bytes);
    const auto pipe_for = [](Sink sink) { return sink == Sink::socket ? PipeKind::stream_socket : PipeKind::bytes; };
    Pipe out(pipe_for(launch.stdout_sink)), err(pipe_for(launch.stderr_sink));
    int child_in = -1;
    int input_file = -1;
    if (piped_in) child_in = in.read_end;
    // The flag belongs to the open file description, so the child's copies share it. The write end
    // has its own, and the host's writes still block.
    if (launch.non_blocking_stdin) ::fcntl(in.read_end, F_SETFL, O_NONBLOCK);
    int kept_stdin = -1;
    // While this copy is open the pipe has a reader, so a write does not fail with EPIPE even once
    // the child has gone.
    if (launch.host_holds_stdin_read_end) kept_stdin = ::fcntl(in.read_end, F_DUPFD_CLOEXEC, 0);
#ifdef F_GETPIPE_SZ
    // Taken before the fork and again after the child has ended, so that a width changed by the
    // child shows as a difference.
    if (kept_stdin >= 0) finished.stdin_pipe_width_at_start = ::fcntl(kept_stdin, F_GETPIPE_SZ);
#endif
    if (launch.stdin_source == Source::file) {
        input_file = ::open(launch.input_path.c_str(), O_RDONLY | O_CLOEXEC);
        child_in = input_file;
    }
    auto sink_descriptor = [](Sink sink, Pipe& pipe) {
        switch (sink) {
            case Sink::pipe:
            case Sink::socket:
            case Sink::broken_pipe: return pipe.write_end;
            case Sink::closed: return -1;
            // Writes here fail with ENOSPC, and those to the read-only descriptor below with
            // EBADF.
            case Sink::full_device: return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            case Sink::read_only: return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            case Sink::file: return anonymous_file();
            case Sink::input_socket:
            case Sink::invalid_handle:
            case Sink::inherited: break;
        }
        return -1;
    };
    // The child's stdout is then the very socket end it reads from, and its output arrives at the
    // host's end of the input socket. The reader gets a duplicate of that end, because the feeder
    // uses the original at the same time.
    const bool out_is_input = launch.stdout_sink == Sink::input_socket;
    if (out_is_input) {
        Pipe::close_end(out.read_end);
        Pipe::close_end(out.write_end);
        out.read_end = ::fcntl(in.write_end, F_DUPFD_CLOEXEC, 0);
    }
    const int child_out = out_is_input ? in.read_end : sink_descriptor(launch.stdout_sink, out);
    const int child_err = sink_descriptor(launch.stderr_sink, err);
    // Closed before the fork, so that no process holds a reader when the child makes its first
    // write.
    if (launch.stdout_sink == Sink::broken_pipe) Pipe::close_end(out.read_end);
    if (launch.stderr_sink == Sink::broken_pipe) Pipe::close_end(err.read_end);

    const pid_t pid = ::fork();
    if (pid == 0) {
        become_child(child_in, child_out, child_err, launch,
                     launch.working_directory.empty() ? nullptr : launch.working_directory.c_str(),
                     argv.data(), envp.data());
    }

    // Closes the devices that sink_descriptor opened. Pipe ends are left to their Pipe, and a
    // regular file stays open to be read back later.
    for (int fd : {child_out, child_err}) {
        if (fd != out.write_end && fd != err.write_end && fd != in.read_end && fd >= 0 && !is_regular_file(fd)) ::close(fd);
    }
    if (input_file >= 0) ::close(input_file);
    // The host must give up the child's ends: holding a write end itself, it would wait forever
    // for the end of the output, and holding the read end, it would get no error when the child
    // closes stdin.
    Pipe::close_end(in.read_end);
    Pipe::close_end(out.write_end);
    Pipe::close_end(err.write_end);
    if (pid < 0) return finished;

    if (!piped_in) Pipe::close_end(in.write_end);
    // Input needs a thread of its own: a child blocked on a full output pipe stops reading, and a
    // host blocked on writing its input would not drain that pipe. The feeder and collect touch
    // different fields of finished until the join.
    std::thread feeder([&] {
        feed(launch, finished.input_written, [&](std::string_view bytes) { return write_some(in.write_end, bytes); });
        // shutdown ends the sending direction of the socket itself. A close would not tell the
        // child of the end while the duplicate used for reading its output is open.
        if (launch.stdin_source == Source::stream_socket) {
            ::shutdown(in.write_end, SHUT_WR);
        } else {
            Pipe::close_end(in.write_end);
        }
    });
    collect(out.read_end, err.read_end, launch, finished, std::chrono::steady_clock::now() + launch.time_limit);
    // Must come before the join: the feeder may be blocked in a write, which fails once the
    // child's death has closed the last read end.
    if (finished.timed_out) ::kill(pid, SIGKILL);
    feeder.join();

    int status = 0;
    rusage usage {};
    // collect ends when the outputs are closed, which may be before the child exits, so the child
    // gets ten more seconds before it is killed. With both outputs in files the pipes close at
    // exec, and this bound applies instead of the launch's time limit. wait4 also returns the
    // usage of this one child.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            finished.timed_out = true;
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Read only after the child has been reaped, when it can write no more.
    if (launch.stdout_sink == Sink::file) finished.out = read_back(child_out);
    if (launch.stderr_sink == Sink::file) finished.err = read_back(child_err);
#ifdef F_GETPIPE_SZ
    if (kept_stdin >= 0) finished.stdin_pipe_width = ::fcntl(kept_stdin, F_GETPIPE_SZ);
#endif
    if (kept_stdin >= 0) ::close(kept_stdin);
    // At most one of the two is set; a child killed for its time limit shows SIGKILL as its
    // signal.
    if (WIFEXITED(status)) finished.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    finished.processor_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return finished;
}

bool address_space_limit_is_enforced() {
    // Tried once per process, in a child, because the lowered limit would otherwise bind the host.
    // The child asks for 256 MiB of address space under a limit of 64 MiB; PROT_NONE reserves it
    // without using memory. Exit status 0 means that the mapping was refused, and a failed fork or
    // setrlimit counts as not enforced.
    static const bool enforced = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            constexpr rlim_t limit = rlim_t{64} << 20;
            const rlimit tight{limit, limit};
            if (::setrlimit(RLIMIT_AS, &tight) != 0) ::_exit(1);
            void* const region =
                ::mmap(nullptr, std::size_t{256} << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ::_exit(region == MAP_FAILED ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return enforced;
}

bool can_start_without_a_stream() { return !target().is_windows; }

// A POSIX host runs a Windows program only through Wine.
bool program_runs_under_wine() { return target().is_windows; }

bool hands_over_utf16_environment() { return false; }

bool tells_pipe_width() {
#ifdef F_GETPIPE_SZ
    return true;
#else
    return false;
#endif
}

bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::string read_fifo(const std::filesystem::path& path, std::chrono::milliseconds delay,
                      const std::function<void()>& opened) {
    std::string bytes;
    // Without O_NONBLOCK the open would wait for a writer. The callback runs right after it, on
    // failure too, so a caller waiting for it is released either way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened) opened();
    if (fd < 0) return bytes;
    std::this_thread::sleep_for(delay);
    // Blocking from here on, so that a writer that has not opened it yet is waited for.
    ::fcntl(fd, F_SETFL, 0);
    // Even a blocking read returns 0 on a FIFO without a writer, which would look like the end.
    // poll waits without a time limit for data or a hang-up, and is repeated when a signal
    // interrupts it.
    pollfd writer{fd, POLLIN, 0};
    while (::poll(&writer, 1, -1) < 0 && errno == EINTR) {
    }
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

AsAnotherUser run_as_unprivileged_user(const std::function<bool()>& host) {
    if (::geteuid() != 0) return {false, false, "only root can become another user, and this host is not root"};
    constexpr uid_t nobody = 65534;
    constexpr int could_not_become = 125;
    // Text still buffered would be copied by the fork and printed by both processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The user id goes last: once it is given up, the process may no longer change its groups.
        const bool became = ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
        // The child's exit status carries the answer: 0 when the callback returned true, 1 when
        // false, 125 when it was not run. The callback must therefore not end the process with 125
        // itself.
        const int status = !became ? could_not_become : host() ? 0 : 1;
        // _exit does not flush stdio, so what the callback printed is written out here.
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {false, false, "could not start the host's process"};
    if (WIFEXITED(status) && WEXITSTATUS(status) == could_not_become) return {false, false, "could not become uid 65534"};
    // A callback process that died from a signal counts as run but not as successful.
    return {true, WIFEXITED(status) && WEXITSTATUS(status) == 0, ""};
}

void prepare_host(Target&) {
    // A child that stops reading its input must not kill the host that feeds it.
    std::signal(SIGPIPE, SIG_IGN);
    // Each run at once holds six pipe ends at most; the load test holds 256 runs. Ask for no
    // more: a hard limit may read as infinite where the system refuses that much (macOS).
    constexpr rlim_t enough_files = 4096;
    rlimit files{};
    // Raises the soft limit only: 256 under an unlimited hard limit becomes 4096, 1024 under a
    // hard limit of 2048 becomes 2048, and 4096 or more is left alone.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < enough_files) {
        files.rlim_cur = std::min(files.rlim_max, enough_files);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

std::filesystem::path reachable_at_any_length(const std::filesystem::path& directory) { return directory; }

// A Windows build under Wine sees the host's file system as drive Z:.
std::string spelled_for_target(const std::filesystem::path& path) {
    if (!target().is_windows) return path.string();
    // For an absolute path: /tmp/a becomes Z:\tmp\a.
    std::string spelled = "Z:" + path.string();
    for (char& c : spelled) {
        if (c == '/') c = '\\';
    }
    return spelled;
}

}  // namespace host
