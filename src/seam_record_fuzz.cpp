// fuzz_seam_record: the fuzzer's bytes as captured input, through the check and the
// record into a real file, which must hold exactly what the reference says: the input
// trimmed when it is valid UTF-8, nothing when it is not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_reference.hpp"
#include "seam_record.hpp"
#include "utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/fuzz_seam_record." + std::to_string(::getpid());
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    const std::string_view captured = utf8::is_valid(received) ? received : std::string_view();
    record_seam(path, captured);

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
