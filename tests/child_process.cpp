// The harness's part that every system shares: the target, the feeding of standard input,
// and a run started once more when Wine itself failed to start it. Starting a child is each system's own
// (child_process_posix.cpp, child_process_windows.cpp).
#include "child_process.hpp"
#include "child_process_system.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <latch>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace host {
namespace {

Target& current_target() {
    static Target instance;
    return instance;
}

constexpr std::string_view loader_assertion = "Inconsistency detected by ld.so";

// Under load Wine itself now and then fails to start a program: the system refuses to start
// it, it ends with status 1 before the program runs (the program never ends with 1 and no
// output, whatever its streams), or Wine's loader stops on an assertion.
bool wine_failed_to_start(const Finished& finished) {
    const bool said_nothing = finished.out.empty() && finished.err.empty();
    return finished.did_not_start || (finished.exit_status == 1 && said_nothing) ||
           finished.err.find(loader_assertion) != std::string::npos;
}

std::string why_wine_failed(const Finished& finished) {
    if (finished.did_not_start) return finished.err;
    const std::size_t assertion = finished.err.find(loader_assertion);
    if (assertion == std::string::npos) return "status 1 and no output";
    return finished.err.substr(assertion, finished.err.find('\n', assertion) - assertion);
}

}  // namespace

void feed(const Launch& launch, std::size_t& written,
          const std::function<std::size_t(std::string_view)>& write_some,
          const std::function<void()>& before_last_write) {
    const std::string_view input = launch.input;
    std::vector<std::size_t> writes = launch.writes;
    if (writes.empty()) {
        const int chunks = std::max(1, launch.chunks);
        const std::size_t chunk =
            launch.write_size != 0 ? launch.write_size : input.size() / static_cast<std::size_t>(chunks) + 1;
        for (std::size_t at = 0; at < input.size(); at += chunk) writes.push_back(std::min(chunk, input.size() - at));
    }
    if (launch.first_pause.count() > 0) std::this_thread::sleep_for(launch.first_pause);
    const int rounds = std::max(1, launch.input_repeats);
    for (int round = 0; round < rounds; ++round) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if ((round != 0 || i != 0) && launch.pause.count() > 0) std::this_thread::sleep_for(launch.pause);
            if (round + 1 == rounds && i + 1 == writes.size() && before_last_write) before_last_write();
            const std::size_t end = std::min(input.size(), at + writes[i]);
            if (at == end) {
                write_some({});  // a write of no bytes, which a reader may see
                continue;
            }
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
    // Another executable may well end with status 1 and say nothing.
    const bool is_the_program = launch.executable.empty();
    if (is_the_program && program_runs_under_wine() && wine_failed_to_start(finished)) {
        // Once more, and said in the test's output; a second failure stands.
        static std::atomic<int> reruns = 0;
        const std::string why = why_wine_failed(finished);
        finished = run_once(launch);
        std::printf("Wine failed to start the program (%s); started it once more (%d so far), status %d\n",
                    why.c_str(), ++reruns, finished.exit_status);
    }
    return finished;
}

std::vector<Finished> run_at_once(const std::vector<Launch>& launches) {
    std::vector<Finished> finished(launches.size());
    std::latch all_ready(static_cast<std::ptrdiff_t>(launches.size()));
    std::vector<std::thread> hosts;
    for (std::size_t i = 0; i < launches.size(); ++i) {
        hosts.emplace_back([&, i] {
            all_ready.arrive_and_wait();
            finished[i] = run(launches[i]);
        });
    }
    for (std::thread& t : hosts) t.join();
    return finished;
}

}  // namespace host
