// The platform layer on POSIX systems.
#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Built with POST_STEP_FIXTURE_PORTABLE_POSIX defined, Linux's own calls are left out, so that
// the code macOS and the BSDs run is the code the Linux tests run.
namespace platform {
namespace {

// Some systems refuse single transfers of 2 GiB or more.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

// A descriptor that a host marked non-blocking says "not yet", not "never". Waited on with
// poll, which takes any descriptor: select takes none from FD_SETSIZE (1024) on, and a host
// that hands down many descriptors puts the seam file there. macOS's poll calls a terminal
// invalid, so one it refuses is waited on with select instead where it fits an fd_set (a
// terminal on macOS; on Linux only a closed descriptor, which select refuses too), and past
// that asked again after a few milliseconds, which costs next to no processor time. False
// when the descriptor cannot be waited on, and retrying would only spin.
enum class Direction { in, out };
bool wait_until_ready(int fd, Direction direction) noexcept {
    pollfd waited{fd, static_cast<short>(direction == Direction::in ? POLLIN : POLLOUT), 0};
    if (::poll(&waited, 1, -1) < 0) return errno == EINTR;
    if ((waited.revents & POLLNVAL) == 0) return true;
    if (fd >= FD_SETSIZE) return ::poll(nullptr, 0, 10) >= 0 || errno == EINTR;
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    fd_set* const readable = direction == Direction::in ? &ready : nullptr;
    fd_set* const writable = direction == Direction::out ? &ready : nullptr;
    return ::select(fd + 1, readable, writable, nullptr, nullptr) >= 0 || errno == EINTR;
}

std::optional<WriteError> system_error() noexcept { return WriteError{std::strerror(errno)}; }

// A closed standard descriptor is replaced at start-up, so one that is still closed is a
// stream the process was started without (and /dev/null could not stand in for it). One
// that is open but refuses writes, such as a file opened for reading, is an error.
bool is_closed(int fd) noexcept { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

enum class BadDescriptor { may_be_missing_stream, is_error };

bool is_same_file(const struct stat& a, int fd) noexcept {
    struct stat b {};
    return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd` is the pipe (or FIFO), or the socket, that standard input reads. A socket that
// is also standard output or error (one connection for all, as inetd and socat give it) is
// read by the host, so it is not standard input's alone.
bool is_standard_input_pipe(int fd) noexcept {
    struct stat written {};
    if (::fstat(fd, &written) != 0 || !(S_ISFIFO(written.st_mode) || S_ISSOCK(written.st_mode))) return false;
    if (!is_same_file(written, STDIN_FILENO)) return false;
    return S_ISFIFO(written.st_mode) || !(is_same_file(written, STDOUT_FILENO) || is_same_file(written, STDERR_FILENO));
}

// A full pipe is waited on while some other process may read it. The program's own
// standard-input pipe has no reader that ever will: the program has read it to its end, and
// whoever else holds it (timeout(1), a shell, strace) does not read it. Once it is full the
// record ends there.
enum class FullPipe { wait, wait_unless_own_input };

std::optional<WriteError> write_fully(int fd, std::string_view bytes, BadDescriptor bad,
                                      FullPipe full = FullPipe::wait) noexcept {
    std::optional<bool> own_input;  // asked at the first full pipe, as it stays what it is
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), max_transfer));
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0) {
            return WriteError{wrote_nothing};
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (full == FullPipe::wait_unless_own_input) {
                const int would_block = errno;
                if (!own_input) own_input = is_standard_input_pipe(fd);
                errno = would_block;
                if (*own_input) return system_error();
            }
            if (!wait_until_ready(fd, Direction::out)) return system_error();
        } else if (errno == EBADF && bad == BadDescriptor::may_be_missing_stream) {
            const std::optional<WriteError> error = system_error();
            if (is_closed(fd)) return std::nullopt;
            return error;
        } else {
            return system_error();
        }
    }
    return std::nullopt;
}

// Large pages make taking in a large input cost a fault per 2 MiB instead of per 4 KiB.
void use_large_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) noexcept {
#if defined(MADV_HUGEPAGE) && !defined(POST_STEP_FIXTURE_PORTABLE_POSIX)
    constexpr std::size_t large_page = std::size_t{2} << 20;
    if (size >= large_page) (void)::madvise(block, size, MADV_HUGEPAGE);
#endif
}

// How standard input hands out its bytes, which decides the room a read needs.
enum class InputUnit { any, packet, message };

InputUnit unit_of_standard_input() noexcept {
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) != 0) return InputUnit::any;
    // Any pipe may carry packets: its writer chooses (O_DIRECT), and its reading end cannot
    // tell.
    if (S_ISFIFO(input.st_mode)) return InputUnit::packet;
    if (!S_ISSOCK(input.st_mode)) return InputUnit::any;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return InputUnit::any;
    return type == SOCK_STREAM ? InputUnit::any : InputUnit::message;
}

// Linux fills a pipe's packet up to a page, which is PIPE_BUF where pages are 4 KiB and more
// where they are larger (16 or 64 KiB on some ARM and POWER systems).
std::size_t largest_packet() noexcept {
    const long page = ::sysconf(_SC_PAGESIZE);
    return std::max<std::size_t>(PIPE_BUF, page > 0 ? static_cast<std::size_t>(page) : 0);
}

// The length of the message waiting on a message socket, once one has arrived; 1 at the end.
std::size_t length_of_next_message() noexcept {
    for (;;) {
#if defined(__linux__) && !defined(POST_STEP_FIXTURE_PORTABLE_POSIX)
        // With MSG_TRUNC Linux tells the whole length of the message, not what was copied.
        char first;
        const ssize_t length = ::recv(STDIN_FILENO, &first, 1, MSG_PEEK | MSG_TRUNC);
#else
        // Elsewhere FIONREAD counts at least the next message, once there is one.
        int queued = 0;
        const ssize_t length =
            wait_until_ready(STDIN_FILENO, Direction::in) && ::ioctl(STDIN_FILENO, FIONREAD, &queued) == 0 ? queued : -1;
#endif
        if (length >= 0) return std::max<std::size_t>(1, static_cast<std::size_t>(length));
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(STDIN_FILENO, Direction::in)) continue;
        return 1;  // the read itself reports what is wrong
    }
}

// Once the input has shown itself large (4 MiB taken), a read that finds the host's pipe
// full widens it to 1 MiB, so that the rest arrives in a sixteenth of the reads, and of the
// host's writes (measured: without it, draining 8 to 512 MiB took 1.5 to 2 times the
// processor time, recording 8 or 64 MiB 1.15 to 1.4 times). Not before: a user's pipes share
// one budget (pipe-user-pages-soft), and many runs at once that widened every pipe a few
// hundred KiB passed through would use it up, leaving that user's next pipes, the host's own,
// at 8 KiB. The pipe is the host's: an input that fits it as it is leaves it alone. Never
// made narrower.
#if defined(F_SETPIPE_SZ) && !defined(POST_STEP_FIXTURE_PORTABLE_POSIX)
class PipeWidening {
public:
    // After `count` bytes were taken from standard input by a read that had room for `room`.
    void after_taking(std::size_t count, std::size_t room) noexcept {
        if (settled_) return;
        taken_ += count;
        if (taken_ < large_input) return;
        // A read that leaves room over has emptied the pipe; a pipe is at least a page wide.
        if (count < room && count < smallest_pipe) return;
        if (width_ == 0) {
            const int width = ::fcntl(STDIN_FILENO, F_GETPIPE_SZ);
            if (width <= 0 || width >= wide_pipe) {
                settled_ = true;
                return;
            }
            width_ = static_cast<std::size_t>(width);
        }
        std::size_t held = count;
        int queued = 0;
        if (count == room && count < width_ && ::ioctl(STDIN_FILENO, FIONREAD, &queued) == 0 && queued > 0) {
            held += static_cast<std::size_t>(queued);
        }
        if (held < width_) return;
        (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, wide_pipe);
        settled_ = true;
    }

private:
    static constexpr int wide_pipe = 1 << 20;
    static constexpr std::size_t smallest_pipe = 4096;
    static constexpr std::size_t large_input = std::size_t{4} << 20;
    std::size_t taken_ = 0;
    bool settled_ = false;
    std::size_t width_ = 0;  // 0: not asked yet
};
#else
// Elsewhere a pipe's size is fixed when the pipe is made.
class PipeWidening {
public:
    void after_taking(std::size_t, std::size_t) noexcept {}
};
#endif

// What the process's standard input is, told once: it stays what it is for the whole run.
std::optional<InputUnit> standard_input_unit;
PipeWidening standard_input_pipe;

// The program's own descriptor that `path` names (/dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N); -1 for any other path.
int own_descriptor_named(std::string_view path) noexcept {
    constexpr std::string_view standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = 0; fd < static_cast<int>(std::size(standard)); ++fd) {
        if (path == standard[fd]) return fd;
    }
    for (const std::string_view directory : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
        if (!path.starts_with(directory)) continue;
        const std::string_view number = path.substr(directory.size());
        int fd = -1;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
        return error == std::errc() && end == number.data() + number.size() ? fd : -1;
    }
    return -1;
}

// A socket cannot be opened by a path (ENXIO), not even as one of the program's own
// descriptors, which is how Node hands a child its standard streams. A path that names one
// such descriptor is written through the descriptor itself, as a shell does for its /dev/fd/N
// redirections: a copy of it, so that closing the record leaves the stream open. Standard
// input's socket, which the program has read to its end and whose host writes into it and
// does not read it, is made non-blocking, so that once it is full the record ends there, as
// in the program's own standard-input pipe. -1 when `path` names no socket of the program's own.
int duplicate_own_socket(std::string_view path) noexcept {
    const int fd = own_descriptor_named(path);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return -1;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int flags = copy >= 0 && is_standard_input_pipe(copy) ? ::fcntl(copy, F_GETFL) : -1;
    if (flags >= 0) (void)::fcntl(copy, F_SETFL, flags | O_NONBLOCK);
    return copy;
}

}  // namespace

std::optional<std::string_view> environment_variable(const char* name) noexcept {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

void prepare_standard_streams() noexcept {
    // A pipe whose reader has gone, or a file-size limit (ulimit -f), then fails the write
    // with an error the program reports, instead of ending it with a signal. Blocked, the
    // signals wait unseen until the process ends, as the program starts nothing that would
    // inherit the mask: one call for both, where ignoring them takes one each.
    sigset_t write_signals;
    // No :: before these two: macOS defines them as macros.
    (void)sigemptyset(&write_signals);
    (void)sigaddset(&write_signals, SIGPIPE);
    (void)sigaddset(&write_signals, SIGXFSZ);
    (void)::sigprocmask(SIG_BLOCK, &write_signals, nullptr);

    // A closed standard descriptor gets /dev/null, which reads as an immediate end of input
    // and swallows what is written: exactly how a missing stream behaves. The descriptor
    // number is then taken, so the seam file cannot become "standard output". One poll
    // that waits for nothing tells of all three; one it calls invalid is asked again on
    // its own, as macOS says that of a terminal too.
    pollfd standard[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    const bool polled = ::poll(standard, std::size(standard), 0) >= 0;
    for (const pollfd& stream : standard) {
        if (polled && (stream.revents & POLLNVAL) == 0) continue;
        if (!is_closed(stream.fd)) continue;
        const int null_device = ::open("/dev/null", O_RDWR);
        if (null_device >= 0 && null_device != stream.fd) {
            (void)::dup2(null_device, stream.fd);
            (void)::close(null_device);
        }
    }
}

std::optional<WriteError> write_standard(StandardStream stream, std::string_view text) noexcept {
    const int fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
    return write_fully(fd, text, BadDescriptor::may_be_missing_stream);
}

char* allocate_memory(std::size_t size) noexcept {
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    use_large_pages(block, size);
    return static_cast<char*>(block);
}

char* grow_without_copying([[maybe_unused]] char* at, [[maybe_unused]] std::size_t size,
                           [[maybe_unused]] std::size_t new_size) noexcept {
#if defined(MREMAP_MAYMOVE) && !defined(POST_STEP_FIXTURE_PORTABLE_POSIX)
    void* block = ::mremap(at, size, new_size, MREMAP_MAYMOVE);
    if (block == MAP_FAILED) return nullptr;
    use_large_pages(block, new_size);
    return static_cast<char*>(block);
#else
    return nullptr;
#endif
}

void release_memory(char* at, std::size_t size) noexcept { (void)::munmap(at, size); }

std::size_t room_for_next_read() noexcept {
    if (!standard_input_unit) standard_input_unit = unit_of_standard_input();
    switch (*standard_input_unit) {
        case InputUnit::any: return 1;
        case InputUnit::packet: return largest_packet();
        case InputUnit::message: return length_of_next_message();
    }
    return 1;
}

std::size_t bytes_waiting_on_standard_input() noexcept {
    // Asked again once after the wait: what is waiting then, or nothing when the writers have
    // gone. FIONREAD counts at least the whole of the next packet or message (Linux counts
    // all that a pipe holds), so a read of no more than that takes each one it reaches whole.
    for (bool waited = false;; waited = true) {
        int queued = 0;
        if (::ioctl(STDIN_FILENO, FIONREAD, &queued) != 0 || queued < 0) return SIZE_MAX;
        if (queued > 0 || waited) return static_cast<std::size_t>(queued);
        if (!wait_until_ready(STDIN_FILENO, Direction::in)) return SIZE_MAX;
    }
}

ReadResult read_standard_input(std::span<char> room) noexcept {
    const std::size_t most = std::min(room.size(), max_transfer);
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, room.data(), most);
        if (count > 0) {
            standard_input_pipe.after_taking(static_cast<std::size_t>(count), most);
            return {ReadStatus::data, static_cast<std::size_t>(count)};
        }
        if (count == 0) return {ReadStatus::end_of_input, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait_until_ready(STDIN_FILENO, Direction::in)) continue;
        }
        // EBADF included: a standard input opened for writing only has nothing to give.
        return {ReadStatus::error, 0};
    }
}

bool discard_standard_input() noexcept {
#if defined(SPLICE_F_MOVE) && !defined(POST_STEP_FIXTURE_PORTABLE_POSIX)
    // Input from a pipe can be thrown away inside the kernel, never copied to the program.
    const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device == -1) return false;
    bool discarded = false;
    for (;;) {
        const ssize_t count = ::splice(STDIN_FILENO, nullptr, null_device, nullptr, max_transfer, SPLICE_F_MOVE);
        if (count > 0) {
            standard_input_pipe.after_taking(static_cast<std::size_t>(count), max_transfer);
            continue;
        }
        if (count == 0) {
            discarded = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN && wait_until_ready(STDIN_FILENO, Direction::in)) {
            continue;
        }
        break;
    }
    (void)::close(null_device);
    return discarded;
#else
    return false;
#endif
}

std::optional<OutputFile> OutputFile::create_or_truncate(std::string_view path) noexcept {
    if (path.data() == nullptr || path.find('\0') != std::string_view::npos) return std::nullopt;
    const auto open_with = [&](int extra_flags) {
        int fd;
        do {
            fd = ::open(path.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, 0666);
        } while (fd == -1 && errno == EINTR);
        return fd;
    };
    // Non-blocking, so that a write into a full pipe returns and can tell whether any other
    // process may ever read it (a file on a disk does not notice). A FIFO that nothing has
    // opened for reading yet refuses that: it is opened again to wait for its reader.
    int fd = open_with(O_NONBLOCK);
    if (fd == -1 && errno == ENXIO) fd = open_with(0);
    if (fd == -1 && errno == ENXIO) fd = duplicate_own_socket(path);
    if (fd == -1) return std::nullopt;
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

OutputFile::~OutputFile() {
    if (handle_ != -1) (void)::close(static_cast<int>(handle_));
}

std::optional<WriteError> OutputFile::write_all(std::string_view bytes) noexcept {
    return write_fully(static_cast<int>(handle_), bytes, BadDescriptor::is_error, FullPipe::wait_unless_own_input);
}

void exit_process(int status) noexcept { ::_exit(status); }

}  // namespace platform
