// Runs the black-box suite against the executable named on the command line:
//   --executable=PATH   the program under test
//   --runner=WORD       prepended to its command line (repeat for each word), e.g. wine
//   --windows           the executable is a Windows build (always so on a Windows host)
//   --sanitized         the executable is built with sanitizers
//   --portable-posix    the executable is built with only the calls macOS and the BSDs have
//   --memcheck          only the cases marked MEMCHECK_TOO (the runner is valgrind)
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>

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
    host::prepare_host(target);
    host::set_target(std::move(target));
    return RUN_ALL_TESTS();
}
