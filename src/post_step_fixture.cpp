// post_step_fixture stands in for a post-update step (a plugin synchronisation) in a host
// tool's tests. The host picks the outcome with POST_FIXTURE_MODE and may ask, with
// POST_FIXTURE_SEAM_OUT, for a record of what it sent on standard input. Arguments are
// ignored. One pass: settings, input, record, outcome.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "input_capture.hpp"
#include "platform.hpp"
#include "seam_record.hpp"
#include "settings.hpp"

namespace {

using platform::StandardStream;

struct Outcome {
    std::string_view mode;
    StandardStream stream;
    std::string_view message;  // empty: nothing is written
    int exit_status;
};

// A mode matches only when its bytes are exactly these: no case folding, no trimming.
constexpr std::array known_outcomes{
    // The dash is U+2014 EM DASH.
    Outcome{"custom", StandardStream::output, "Plugin synced \xE2\x80\x94 run /reload-plugins\n", 0},
    Outcome{"sentinel", StandardStream::output, "!!update-message!!\n", 0},
    Outcome{"empty", StandardStream::output, "", 0},
    Outcome{"fail", StandardStream::error, "post-update fixture: simulated plugin-sync failure\n", 3},
};

constexpr std::string_view unknown_mode_prefix = "post-update fixture: unknown POST_FIXTURE_MODE=";
constexpr int unknown_mode_status = 2;

constexpr std::string_view failed_printing_prefix = "post-update fixture: failed printing to ";
constexpr int failed_printing_status = 101;

void report_failed_printing(StandardStream stream, const platform::WriteError& error) {
    const std::string_view stream_name = stream == StandardStream::output ? "stdout" : "stderr";
    // Put together in place, so that it reaches the system in one write and needs no memory
    // that might not be there. A description too long for it is cut short.
    std::array<char, 512> diagnostic;
    std::size_t length = 0;
    for (const std::string_view piece : {failed_printing_prefix, stream_name, std::string_view(": "),
                                         error.description}) {
        length += piece.copy(diagnostic.data() + length, diagnostic.size() - 1 - length);
    }
    diagnostic[length++] = '\n';
    // When standard error cannot take it either, the exit status alone tells.
    (void)platform::write_standard(StandardStream::error, {diagnostic.data(), length});
}

// Each piece reaches the system in a write of its own. False when one failed.
bool print(StandardStream stream, std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
        if (piece.empty()) continue;
        if (const std::optional<platform::WriteError> error = platform::write_standard(stream, piece)) {
            report_failed_printing(stream, *error);
            return false;
        }
    }
    return true;
}

int produce_outcome(std::string_view mode) {
    for (const Outcome& outcome : known_outcomes) {
        if (outcome.mode != mode) continue;
        return print(outcome.stream, {outcome.message}) ? outcome.exit_status : failed_printing_status;
    }
    // The mode is the only outside text any message carries, and it goes out unchanged.
    return print(StandardStream::error, {unknown_mode_prefix, mode, "\n"}) ? unknown_mode_status
                                                                          : failed_printing_status;
}

// The process's standard input, once read. Held in the program's own storage, not on its
// stack, which a host may keep small (ulimit -s): a small input is read into it whole.
constinit InputBuffer standard_input(SIZE_MAX);

int run() {
    platform::prepare_standard_streams();
    const std::string_view mode = read_mode();
    // The whole input is read before anything is written anywhere, so a host that writes
    // all of it before reading the output never blocks, and a seam file may even be the
    // file that stdin comes from. Input that nobody will record is not kept.
    if (const std::optional<std::string_view> seam_path = read_seam_path()) {
        capture_input_into(standard_input, platform::read_standard_input, InputCapture::Keep::everything,
                           platform::room_for_next_read, platform::bytes_waiting_on_standard_input);
        record_seam(*seam_path, standard_input.text());
    } else if (!platform::discard_standard_input()) {
        drain_input(standard_input, platform::read_standard_input);
    }
    return produce_outcome(mode);
}

}  // namespace

int main() { platform::exit_process(run()); }
