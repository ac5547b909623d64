// fuzz_seam_record: the fuzzer's bytes as standard input, arriving in pieces the fuzzer
// chooses, through the program's own capture and record into a real file, which must hold
// exactly what the reference says: the input trimmed when it is valid UTF-8, nothing when
// it is not.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "input_capture.hpp"
#include "reference.hpp"
#include "seam_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/fuzz_seam_record." + std::to_string(::getpid());
    if (size == 0) return 0;
    // The first byte sets the largest piece a read gives; the rest is the input.
    const std::size_t largest_piece = data[0] % 16 + 1;
    std::string_view unread(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view received = unread;
    const InputBuffer captured = capture_input([&](std::span<char> room) {
        if (unread.empty()) return platform::ReadResult{platform::ReadStatus::end_of_input, 0};
        const std::size_t count = std::min({room.size(), unread.size(), largest_piece});
        std::memcpy(room.data(), unread.data(), count);
        unread.remove_prefix(count);
        return platform::ReadResult{platform::ReadStatus::data, count};
    });
    record_seam(path, captured.text());

    std::ifstream file(path, std::ios::binary);
    if (!file) std::abort();
    const std::string recorded{std::istreambuf_iterator<char>(file), {}};
    std::string expected;
    if (reference::is_valid_utf8(received)) {
        const reference::Range kept = reference::trim(received);
        expected = received.substr(kept.begin, kept.end - kept.begin);
    }
    if (recorded != expected) std::abort();
    return 0;
}
