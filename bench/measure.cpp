// measure: feeds N MiB of text through a pipe into one command, started through `spawn`,
// and prints what `spawn` reports of it, the command's own CPU time and peak memory, the
// wall time of the whole pipeline (from starting the command to its end, with all input
// written) and what the kernel's memory counters did meanwhile:
//   measure --spawn PATH [--mib N | --kib N] [--text mixed|ascii] [--stdout PATH]
//           [--env NAME=VALUE]... -- COMMAND [ARG]...
// prints "user_seconds system_seconds peak_rss_kib exit_status wall_seconds" and then the
// change over the run of each of `counters` below, in that order.
//   measure --verify PATH --mib N [--text mixed|ascii]   checks that PATH holds the input,
// trimmed, exactly.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// /proc/vmstat: huge pages handed out on a fault or refused, faults, stalls to make a huge
// page by moving others, pages taken from the free lists. Last, what the balloon's free page
// reporting has handed back to the host (in KiB), where the kernel has that module: a page
// handed back is gone from the host and costs the host a fault of its own when next touched.
constexpr const char* counters[] = {"thp_fault_alloc", "thp_fault_fallback", "pgfault", "compact_stall", "pgalloc_normal"};
constexpr const char* reported_path = "/sys/module/page_reporting/parameters/reported_kib";

struct Counters {
    std::int64_t values[std::size(counters) + 1] = {};
};

Counters read_counters() {
    Counters read;
    if (FILE* vmstat = std::fopen("/proc/vmstat", "r")) {
        char name[128];
        long long value;
        while (std::fscanf(vmstat, "%127s %lld", name, &value) == 2) {
            for (std::size_t i = 0; i < std::size(counters); ++i) {
                if (std::strcmp(name, counters[i]) == 0) read.values[i] = value;
            }
        }
        std::fclose(vmstat);
    }
    if (FILE* reported = std::fopen(reported_path, "r")) {
        long long value;
        if (std::fscanf(reported, "%lld", &value) == 1) read.values[std::size(counters)] = value;
        std::fclose(reported);
    }
    return read;
}

// One MiB of text ending in a line feed, so that the whole input trimmed is the input less
// its final line feed. Mixed: lines with three multi-byte characters each, which keeps the
// UTF-8 check off any ASCII fast path. ASCII: base64-like lines, as most of what hosts send.
std::string block(bool ascii) {
    std::string text;
    for (int line = 0; text.size() < (1u << 20); ++line) {
        if (ascii) {
            static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            for (int i = 0; i < 76; ++i) text += digits[(line * 131 + i * 17) % 64];
            text += '\n';
        } else {
            text += "line " + std::to_string(line) + " of the payload \xE2\x80\x94 caf\xC3\xA9 \xF0\x9F\x94\x8C ok\n";
        }
    }
    text.resize(1u << 20);
    text.back() = '\n';
    text[text.size() - 2] = '.';
    return text;
}

int verify(const char* path, long mib, bool ascii) {
    const std::string pattern = block(ascii);
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return std::perror(path), 1;
    std::string chunk(pattern.size(), '\0');
    for (long i = 0; i < mib; ++i) {
        const std::size_t want = i + 1 == mib ? pattern.size() - 1 : pattern.size();
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd, chunk.data() + got, want - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got != want || std::memcmp(chunk.data(), pattern.data(), want) != 0) {
            std::fprintf(stderr, "record differs in MiB %ld\n", i);
            return 1;
        }
    }
    char extra;
    if (::read(fd, &extra, 1) != 0) return std::fprintf(stderr, "record is too long\n"), 1;
    std::printf("exact: %ld MiB less the final line feed\n", mib);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    long mib = 0;
    long kib = -1;
    const char* out_path = "/dev/null";
    const char* verify_path = nullptr;
    const char* spawn = nullptr;
    bool ascii = false;
    std::vector<std::string> environment;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) mib = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--kib") && i + 1 < argc) kib = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--stdout") && i + 1 < argc) out_path = argv[++i];
        else if (!std::strcmp(argv[i], "--env") && i + 1 < argc) environment.emplace_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--verify") && i + 1 < argc) verify_path = argv[++i];
        else if (!std::strcmp(argv[i], "--spawn") && i + 1 < argc) spawn = argv[++i];
        else if (!std::strcmp(argv[i], "--text") && i + 1 < argc) ascii = !std::strcmp(argv[++i], "ascii");
    }
    if (verify_path != nullptr) return verify(verify_path, mib, ascii);
    if (i + 1 >= argc || spawn == nullptr) return std::fprintf(stderr, "usage: see the top of measure.cpp\n"), 2;
    std::string result_path = "/tmp/post_step_fixture_measure." + std::to_string(::getpid());
    std::vector<char*> command = {const_cast<char*>(spawn), result_path.data(), const_cast<char*>(out_path)};
    for (int c = i + 1; c < argc; ++c) command.push_back(argv[c]);
    command.push_back(nullptr);

    const std::string pattern = block(ascii);
    int ends[2];
    if (::pipe(ends) != 0) return 1;
    const Counters before = read_counters();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ends[0], 0);
        ::close(ends[0]);
        ::close(ends[1]);
        for (std::string& setting : environment) ::putenv(setting.data());
        ::execv(command[0], command.data());
        ::_exit(127);
    }
    ::close(ends[0]);
    // Whole MiB of the text, or the first `kib` KiB of it.
    const std::size_t last = kib < 0 ? pattern.size() : std::min(pattern.size(), static_cast<std::size_t>(kib) << 10);
    const long blocks = kib < 0 ? mib : 1;
    std::thread feeder([&] {
        for (long m = 0; m < blocks; ++m) {
            for (std::size_t at = 0; at < last;) {
                const ssize_t n = ::write(ends[1], pattern.data() + at, last - at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                at += static_cast<std::size_t>(n);
            }
        }
    });
    // The pipe closes only when all is written: the command sees the end of input then.
    feeder.join();
    ::close(ends[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const Counters after = read_counters();
    char line[256] = {};
    FILE* result = std::fopen(result_path.c_str(), "r");
    if (result == nullptr || std::fgets(line, sizeof line, result) == nullptr) return 1;
    std::fclose(result);
    ::unlink(result_path.c_str());
    line[std::strcspn(line, "\n")] = '\0';
    std::printf("%s %.4f", line, wall.count());
    for (std::size_t c = 0; c < std::size(after.values); ++c) {
        std::printf(" %lld", static_cast<long long>(after.values[c] - before.values[c]));
    }
    std::printf("\n");
    return 0;
}
