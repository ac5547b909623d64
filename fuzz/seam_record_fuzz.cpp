// fuzz_seam_record: the fuzzer's bytes as standard input, arriving in pieces the fuzzer
// chooses and with as much memory as it chooses, through the program's own capture and
// record into a real file, which must hold exactly what the reference says: the input
// trimmed when it is valid UTF-8 (cut back to a whole character where memory ran out),
// nothing when any of it is not.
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
#include "utf8_reference.hpp"
#include "seam_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/fuzz_seam_record." + std::to_string(::getpid());
    if (size < 2) return 0;
    // The first byte sets the largest piece a read gives, the second how much memory there
    // is (none of it short of the input, in half of the runs); the rest is the input.
    const std::size_t largest_piece = data[0] % 16 + 1;
    const std::size_t memory = data[1] >= 128 ? data[1] - 128u : 0;
    const std::size_t most = data[1] < 128 ? SIZE_MAX : memory * memory / 4;  // finer near zero
    std::string_view unread(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string_view received = unread;
    const auto read_piece = [&](std::span<char> room) {
        if (unread.empty()) return platform::ReadResult{platform::ReadStatus::end_of_input, 0};
        const std::size_t count = std::min({room.size(), unread.size(), largest_piece});
        std::memcpy(room.data(), unread.data(), count);
        unread.remove_prefix(count);
        return platform::ReadResult{platform::ReadStatus::data, count};
    };
    InputBuffer captured(most);
    capture_input_into(captured, read_piece);
    record_seam(path, captured.text());

    std::ifstream file(path, std::ios::binary);
    if (!file) std::abort();
    const std::string recorded{std::istreambuf_iterator<char>(file), {}};
    if (recorded != reference::record_of(received, most)) std::abort();
    return 0;
}
