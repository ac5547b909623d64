// The platform layer on POSIX systems.
#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <climits>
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
            return WriteError{wrote_nothing};
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_until_ready(fd, POLLOUT);
        } else if (errno == EBADF && bad == BadDescriptor::is_missing_stream) {
            return std::nullopt;
        } else {
            return WriteError{std::strerror(errno)};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> environment_variable(const char* name) noexcept {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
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

ReadResult read_standard_input(std::span<char> room) noexcept {
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, room.data(), std::min(room.size(), max_transfer));
        if (count > 0) return {ReadStatus::data, static_cast<std::size_t>(count)};
        if (count == 0) return {ReadStatus::end_of_input, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_until_ready(STDIN_FILENO, POLLIN);
            continue;
        }
        // EBADF included: a standard input opened for writing only has nothing to give.
        return {ReadStatus::error, 0};
    }
}

bool discard_standard_input() noexcept {
#ifdef SPLICE_F_MOVE
    // Input from a pipe can be thrown away inside the kernel, never copied to the program.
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

std::optional<OutputFile> OutputFile::create_or_truncate(std::string_view path) noexcept {
    // A NUL would silently cut the path short and open some other file. The system takes
    // no path of PATH_MAX bytes or more, so one always fits here, needing no memory that
    // might not be there.
    if (path.find('\0') != std::string_view::npos || path.size() >= PATH_MAX) return std::nullopt;
    char terminated[PATH_MAX];
    path.copy(terminated, path.size());
    terminated[path.size()] = '\0';
    int fd;
    do {
        fd = ::open(terminated, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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
