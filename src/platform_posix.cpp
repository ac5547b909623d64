// The platform layer on POSIX systems.
#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {
namespace {

// Some systems refuse single transfers of 2 GiB or more.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

// A descriptor that a host marked non-blocking says "not yet", not "never".
void wait_until_ready(int fd, short events) noexcept {
    pollfd ready{fd, events, 0};
    (void)::poll(&ready, 1, -1);
}

enum class BadDescriptor { is_missing_stream, is_error };

std::optional<WriteError> write_fully(int fd, std::string_view bytes, BadDescriptor bad) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), max_transfer));
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0) {
            return WriteError{true, {}};
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_until_ready(fd, POLLOUT);
        } else if (errno == EBADF && bad == BadDescriptor::is_missing_stream) {
            return std::nullopt;
        } else {
            return WriteError{false, std::strerror(errno)};
        }
    }
    return std::nullopt;
}

// Reads into `room()` and hands what each read brought to `take`, until the end of input.
template <typename Room, typename Take>
void read_to_end(Room room, Take take) noexcept {
    for (;;) {
        const std::span<char> into = room();
        if (into.empty()) return;
        const ssize_t count = ::read(STDIN_FILENO, into.data(), std::min(into.size(), max_transfer));
        if (count > 0) {
            take(into.first(static_cast<std::size_t>(count)));
        } else if (count == 0) {
            return;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_until_ready(STDIN_FILENO, POLLIN);
        } else {
            return;  // EBADF included: a standard input opened for writing only has nothing to give
        }
    }
}

// Input from a pipe can be thrown away inside the kernel, never copied to the program.
// False when that cannot be done here, and the input is to be read instead.
bool discard_pipe_input() noexcept {
#ifdef SPLICE_F_MOVE
    const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device == -1) return false;
    bool discarded = false;
    for (;;) {
        const ssize_t count = ::splice(STDIN_FILENO, nullptr, null_device, nullptr, max_transfer, SPLICE_F_MOVE);
        if (count > 0) continue;
        if (count == 0) {
            discarded = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            wait_until_ready(STDIN_FILENO, POLLIN);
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

}  // namespace

std::optional<std::string> environment_variable(const char* name) noexcept {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void prepare_standard_streams() noexcept {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    (void)::sigaction(SIGPIPE, &ignore, nullptr);

    // A closed standard descriptor gets /dev/null, which reads as an immediate end of input
    // and swallows what is written: exactly how a missing stream behaves. The descriptor
    // number is then taken, so the seam file cannot become "standard output".
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null_device = ::open("/dev/null", O_RDWR);
        if (null_device >= 0 && null_device != fd) {
            (void)::dup2(null_device, fd);
            (void)::close(null_device);
        }
    }
}

std::optional<WriteError> write_standard(StandardStream stream, std::string_view text) noexcept {
    const int fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
    return write_fully(fd, text, BadDescriptor::is_missing_stream);
}

char* reserve_address_space(std::size_t size) noexcept {
    void* region = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // Large pages make taking in a large input cost a fault per 2 MiB instead of per 4 KiB.
    (void)::madvise(region, size, MADV_HUGEPAGE);
#endif
    return static_cast<char*>(region);
}

bool commit_memory(char* at, std::size_t size) noexcept {
    return size == 0 || ::mprotect(at, size, PROT_READ | PROT_WRITE) == 0;
}

void release_address_space(char* at, std::size_t size) noexcept { (void)::munmap(at, size); }

void read_standard_input(InputSink& sink) noexcept {
    read_to_end([&] { return sink.room(); }, [&](std::span<char> piece) { sink.filled(piece.size()); });
}

void drain_standard_input() noexcept {
    if (discard_pipe_input()) return;
    char scratch[128 << 10];
    read_to_end([&] { return std::span<char>(scratch); }, [](std::span<char>) {});
}

std::optional<OutputFile> OutputFile::create_or_truncate(std::string_view path) noexcept {
    // A NUL would silently cut the path short and open some other file.
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(path);
    int fd;
    do {
        fd = ::open(terminated.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) return std::nullopt;
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

OutputFile::~OutputFile() {
    if (handle_ != -1) (void)::close(static_cast<int>(handle_));
}

std::optional<WriteError> OutputFile::write_all(std::string_view bytes) noexcept {
    return write_fully(static_cast<int>(handle_), bytes, BadDescriptor::is_error);
}

void exit_process(int status) noexcept { ::_exit(status); }

}  // namespace platform
