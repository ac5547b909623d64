// fuzz_utf8: the UTF-8 check, through each of its kernels that this processor runs and
// through utf8::Validator (which changes kernel past a pipe's worth), and
// the white-space trimming, against a deliberately simple reference that decodes one code
// point at a time. Any disagreement aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "unicode/utf8.hpp"
#include "unicode/utf8_kernel.hpp"
#include "utf8_reference.hpp"
#include "white_space.hpp"

namespace {

using Kernel = utf8::kernel::Check;

// The verdict of `kernel` on the text cut where the fuzzer says: each split point's byte,
// times 97, is the length of the next piece, and the last piece takes the rest.
bool valid_in_pieces(Kernel kernel, std::string_view text, std::string_view split_points) {
    utf8::kernel::State state = utf8::kernel::accept;
    std::size_t at = 0;
    for (const char cut : split_points) {
        const std::size_t length = std::min<std::size_t>(text.size() - at, static_cast<unsigned char>(cut) * 97u);
        state = kernel(state, text.substr(at, length));
        at += length;
    }
    return kernel(state, text.substr(at)) == utf8::kernel::accept;
}

// The same through utf8::Validator.
bool valid_through_validator(std::string_view text, std::string_view split_points) {
    utf8::Validator pieces;
    std::size_t at = 0;
    for (const char cut : split_points) {
        const std::size_t length = std::min<std::size_t>(text.size() - at, static_cast<unsigned char>(cut) * 97u);
        pieces.take(text.substr(at, length));
        at += length;
    }
    pieces.take(text.substr(at));
    return pieces.is_valid();
}

void check(std::string_view text, std::string_view split_points) {
    const bool valid = reference::is_valid_utf8(text);
    if (utf8::is_valid(text) != valid) std::abort();
    // Each kernel built for this processor's family that this processor runs, forced.
    for (const utf8::kernel::Kernel& kernel : utf8::kernel::kernels()) {
        if (!kernel.runs_here()) continue;
        if (valid_in_pieces(kernel.check, text, {}) != valid) std::abort();
        if (valid_in_pieces(kernel.check, text, split_points) != valid) std::abort();
    }

    if (valid_through_validator(text, split_points) != valid) std::abort();

    if (!valid) return;
    const std::string_view trimmed = trim_white_space(text);
    const reference::Range expected = reference::trim(text);
    if (trimmed.data() != text.data() + expected.begin || trimmed.size() != expected.end - expected.begin) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first bytes say where the pieces are cut; the rest is the text.
    const std::size_t cuts = std::min<std::size_t>(data[0] % 8, size - 1);
    const std::string_view split_points = bytes.substr(1, cuts);
    const std::string_view text = bytes.substr(1 + cuts);
    check(text, split_points);
    // The vector kernels give the first bytes and the last character to the portable one:
    // set in ASCII, at every alignment the first byte chooses, the text falls in their own
    // loop instead.
    if (!text.empty()) {
        const std::size_t before = 64 + data[0] % 64;
        check(std::string(before, 'a') + std::string(text) + std::string(64, 'a'), split_points);
    }
    // Long text takes the four walks of the portable kernel and the ASCII blocks of the
    // vector ones; repeat this one until it is long.
    if (!text.empty() && text.size() < 5000) {
        std::string repeated;
        while (repeated.size() < 5000) repeated += text;
        check(repeated, split_points);
    }
    // Past a pipe's worth the Validator changes kernel. Text repeated is valid exactly when
    // the text is, so the reference need not walk all of it.
    if (!text.empty() && data[0] >= 0xF0) {
        std::string repeated;
        while (repeated.size() <= utf8::kernel::native_from) repeated += text;
        if (valid_through_validator(repeated, split_points) != reference::is_valid_utf8(text)) std::abort();
    }
    return 0;
}
