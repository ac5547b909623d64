// post_step_fixture stands in for a post-update step (a plugin synchronisation) in a host
// tool's tests. The host picks the outcome with POST_FIXTURE_MODE and may ask, with
// POST_FIXTURE_SEAM_OUT, for a record of what it sent on standard input. Arguments are
// ignored. One pass: settings, input, record, outcome.
#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "input_buffer.hpp"
#include "platform.hpp"
#include "seam_record.hpp"
#include "settings.hpp"
#include "utf8.hpp"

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
constexpr std::string_view default_mode = "custom";

constexpr std::string_view unknown_mode_prefix = "post-update fixture: unknown POST_FIXTURE_MODE=";
constexpr int unknown_mode_status = 2;

constexpr std::string_view failed_printing_prefix = "post-update fixture: failed printing to ";
constexpr std::string_view wrote_nothing_reason = "failed to write whole buffer";
constexpr int failed_printing_status = 101;

std::string read_mode() {
    return read_setting("POST_FIXTURE_MODE").value_or(std::string(default_mode));
}

// Takes standard input into one buffer, checking each piece as it arrives, while it is
// still in the cache.
class Capture final : public platform::InputSink {
public:
    std::span<char> room() noexcept override {
        room_ = input_.spare_room();
        out_of_memory_ = room_.empty();
        return room_;
    }
    void filled(std::size_t count) noexcept override {
        validator_.take({room_.data(), count});
        input_.grow_into_spare_room(count);
    }
    bool ran_out_of_memory() const { return out_of_memory_; }
    bool is_valid_utf8() const { return validator_.is_valid(); }
    InputBuffer& input() { return input_; }

private:
    InputBuffer input_;
    std::span<char> room_;
    bool out_of_memory_ = false;
    utf8::Validator validator_;
};

// All of standard input, or nothing when it is not valid UTF-8.
InputBuffer capture_input() {
    Capture capture;
    platform::read_standard_input(capture);
    // What no memory is left for is still read to its end: a host must never be left
    // writing into a pipe that nobody reads.
    if (capture.ran_out_of_memory()) platform::drain_standard_input();
    if (!capture.is_valid_utf8()) capture.input().clear();
    return std::move(capture.input());
}

void report_failed_printing(StandardStream stream, const platform::WriteError& error) {
    std::string diagnostic(failed_printing_prefix);
    diagnostic += stream == StandardStream::output ? "stdout" : "stderr";
    diagnostic += ": ";
    diagnostic += error.wrote_nothing ? wrote_nothing_reason : std::string_view(error.description);
    diagnostic += '\n';
    // When standard error cannot take it either, the exit status alone tells.
    (void)platform::write_standard(StandardStream::error, diagnostic);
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

int run() {
    platform::prepare_standard_streams();
    const std::string mode = read_mode();
    // The whole input is read before anything is written anywhere, so a host that writes
    // all of it before reading the output never blocks, and a seam file may even be the
    // file that stdin comes from.
    if (const std::optional<std::string> seam_path = read_seam_path()) {
        const InputBuffer input = capture_input();
        record_seam(*seam_path, input.text());
    } else {
        platform::drain_standard_input();
    }
    return produce_outcome(mode);
}

}  // namespace

int main() { platform::exit_process(run()); }
