// Runs the black-box suite against the executable named on the command line:
//   --executable=PATH   the program under test
//   --runner=WORD       prepended to its command line (repeat for each word), e.g. wine
//   --windows           the executable is a Windows build
//   --sanitized         the executable is built with sanitizers
//   --portable-posix    the executable is built with only the calls macOS and the BSDs have
//   --memcheck          only the cases marked MEMCHECK_TOO (the runner is valgrind)
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/resource.h>

#include "child_process.hpp"
#include "memcheck_cases.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    host::Target target;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--executable=")) target.executable = argument.substr(13);
        if (argument.starts_with("--runner=")) target.runner.emplace_back(argument.substr(9));
        if (argument == "--windows") target.is_windows = true;
        if (argument == "--sanitized") target.is_sanitized = true;
        if (argument == "--portable-posix") target.is_portable_posix = true;
        if (argument == "--memcheck") {
            target.is_memcheck = true;
            std::string cases;
            for (const std::string& pattern : host::memcheck_cases()) cases += (cases.empty() ? "" : ":") + pattern;
            GTEST_FLAG_SET(filter, cases);
        }
    }
    if (target.executable.empty() && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "usage: %s --executable=PATH [--runner=WORD]... [--windows] [--sanitized] [--memcheck]\n", argv[0]);
        return 2;
    }
    // A child that stops reading its input must not kill the host that feeds it.
    std::signal(SIGPIPE, SIG_IGN);
    // Each run at once holds six pipe ends at most; the load test holds 256 runs. Ask for no
    // more: a hard limit may read as infinite where the system refuses that much (macOS).
    constexpr rlim_t enough_files = 4096;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < enough_files) {
        files.rlim_cur = std::min(files.rlim_max, enough_files);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    host::set_target(std::move(target));
    return RUN_ALL_TESTS();
}
