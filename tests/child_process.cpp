// The harness's part that every system shares: the target, and a run started once more when
// Wine itself failed to start it. Starting a child is each system's own
// (child_process_posix.cpp, child_process_windows.cpp).
#include "child_process.hpp"
#include "child_process_system.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string_view>
#include <thread>
#include <utility>

namespace host {
namespace {

Target& current_target() {
    static Target instance;
    return instance;
}

constexpr std::string_view loader_assertion = "Inconsistency detected by ld.so";

// Under load Wine itself now and then fails to start a program: it ends with status 1 before
// the program runs (the program never ends with 1 and no output, whatever its streams), or
// its loader stops on an assertion.
bool wine_failed_to_start(const Finished& finished) {
    const bool said_nothing = finished.out.empty() && finished.err.empty();
    return (finished.exit_status == 1 && said_nothing) || finished.err.find(loader_assertion) != std::string::npos;
}

}  // namespace

void feed(const Launch& launch, std::size_t& written,
          const std::function<std::size_t(std::string_view)>& write_some) {
    const std::string_view input = launch.input;
    const int chunks = std::max(1, launch.chunks);
    const std::size_t chunk =
        launch.write_size != 0 ? launch.write_size : input.size() / static_cast<std::size_t>(chunks) + 1;
    std::size_t writes = 0;
    for (int round = 0; round < std::max(1, launch.input_repeats); ++round) {
        for (std::size_t at = 0; at < input.size(); ++writes) {
            if (writes != 0 && launch.pause.count() > 0) std::this_thread::sleep_for(launch.pause);
            const std::vector<std::size_t>& sizes = launch.write_sizes;
            const std::size_t size = sizes.empty() ? chunk : sizes[std::min(writes, sizes.size() - 1)];
            const std::size_t end = std::min(input.size(), at + size);
            while (at < end) {
                const std::size_t count = write_some(input.substr(at, end - at));
                if (count == 0) return;
                at += count;
                written += count;
            }
        }
    }
}

const Target& target() { return current_target(); }
void set_target(Target t) { current_target() = std::move(t); }

Finished run(const Launch& launch) {
    Finished finished = run_once(launch);
    if (current_target().is_windows && wine_failed_to_start(finished)) {
        // Once more, and said in the test's output; a second failure stands.
        static std::atomic<int> reruns = 0;
        const std::size_t assertion = finished.err.find(loader_assertion);
        const std::string why = assertion == std::string::npos
                                    ? "status 1 and no output"
                                    : finished.err.substr(assertion, finished.err.find('\n', assertion) - assertion);
        finished = run_once(launch);
        std::printf("Wine failed to start the program (%s); started it once more (%d so far), status %d\n",
                    why.c_str(), ++reruns, finished.exit_status);
    }
    return finished;
}

}  // namespace host
