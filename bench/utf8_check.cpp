// utf8_check: how fast the UTF-8 check runs on hot data. A 1 MiB buffer is taken in pieces
// of 64 KiB, as from a pipe, 16 times a run, and the best of 31 runs counts: through
// utf8::Validator, which changes to the processor's fastest kernel past a pipe's worth, and
// through each kernel built for this processor's family that it runs. Prints a markdown
// table of GB/s. Built with the program's core library in build/bench (bench/run.sh).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "unicode/utf8.hpp"
#include "unicode/utf8_kernel.hpp"

namespace {

constexpr std::size_t buffer_size = std::size_t{1} << 20;
constexpr std::size_t piece_size = std::size_t{64} << 10;
constexpr int passes = 16;
constexpr int runs = 31;

// Lines of the pattern, numbered, up to the buffer's size, ending on a whole line.
std::string text_of(std::string_view before_number, std::string_view after_number) {
    std::string text;
    for (int line = 0;; ++line) {
        std::string next(before_number);
        next += std::to_string(line);
        next += after_number;
        if (text.size() + next.size() > buffer_size) break;
        text += next;
    }
    text.resize(buffer_size, '\n');
    return text;
}

template <typename Check>
double gigabytes_per_second(std::string_view text, Check check) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        bool valid = true;
        for (int pass = 0; pass < passes; ++pass) valid &= check(text);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!valid) {
            std::fprintf(stderr, "utf8_check: valid text was rejected\n");
            std::exit(1);
        }
        best = std::max(best, static_cast<double>(text.size()) * passes / took.count() / 1e9);
    }
    return best;
}

bool through_validator(std::string_view text) {
    utf8::Validator validator;
    for (std::size_t at = 0; at < text.size(); at += piece_size) validator.take(text.substr(at, piece_size));
    return validator.is_valid();
}

utf8::kernel::Check forced;  // the kernel through_forced_kernel uses

bool through_forced_kernel(std::string_view text) {
    utf8::kernel::State state = utf8::kernel::accept;
    for (std::size_t at = 0; at < text.size(); at += piece_size) state = forced(state, text.substr(at, piece_size));
    return state == utf8::kernel::accept;
}

}  // namespace

int main() {
    struct Text {
        const char* name;
        std::string bytes;
    };
    const Text texts[] = {
        {"ASCII", text_of("line ", " of the payload -- cafe plug ok\n")},
        {"mixed (3 of ~45 characters multi-byte)", text_of("line ", " of the payload \xE2\x80\x94 caf\xC3\xA9 \xF0\x9F\x94\x8C ok\n")},
        {"CJK (three-byte, ASCII digits)", text_of("\xE8\xA1\x8C", "\xE6\x98\xAF\xE6\x9C\x89\xE6\x95\x88\xE7\x9A\x84\xE6\x96\x87\xE6\x9C\xAC\xE5\x86\x85\xE5\xAE\xB9\xE3\x80\x82\n")},
    };
    const utf8::kernel::Kernel native = utf8::kernel::native();
    std::printf("| text, 1 MiB hot, 64 KiB pieces | Validator (%.*s) |", static_cast<int>(native.name.size()),
                native.name.data());
    for (const utf8::kernel::Kernel& kernel : utf8::kernel::kernels()) {
        if (kernel.runs_here()) std::printf(" %.*s kernel |", static_cast<int>(kernel.name.size()), kernel.name.data());
    }
    std::printf("\n|---|---|");
    for (const utf8::kernel::Kernel& kernel : utf8::kernel::kernels()) {
        if (kernel.runs_here()) std::printf("---|");
    }
    std::printf("\n");
    for (const Text& text : texts) {
        std::printf("| %s | %.2f GB/s |", text.name, gigabytes_per_second(text.bytes, through_validator));
        for (const utf8::kernel::Kernel& kernel : utf8::kernel::kernels()) {
            if (!kernel.runs_here()) continue;
            forced = kernel.check;
            std::printf(" %.2f GB/s |", gigabytes_per_second(text.bytes, through_forced_kernel));
        }
        std::printf("\n");
    }
    return 0;
}
