#include "seam_record.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "platform.hpp"
#include "white_space.hpp"

namespace {

// The record reaches the system in writes of at most this much, whatever the system would
// take in one. One write of hundreds of MiB makes Linux's page cache take the file in large
// folios, which a virtual machine that hands its free memory back to its host must find
// afresh: measured side by side with pieces of 1 MiB and with one write, pieces of 128 KiB
// cost the least for 1 GiB, and 8,192 calls a GiB are nothing beside the copy.
constexpr std::size_t record_piece = std::size_t{128} << 10;

}  // namespace

void record_seam(std::string_view seam_path, std::string_view captured_input) noexcept {
    std::string_view record = trim_white_space(captured_input);
    std::optional<platform::OutputFile> file = platform::OutputFile::create_or_truncate(seam_path);
    if (!file) return;
    while (!record.empty()) {
        const std::string_view piece(record.data(), std::min(record.size(), record_piece));
        // A failed write leaves the bytes before it in the file; the host sees the shortfall.
        if (file->write_all(piece)) return;
        record.remove_prefix(piece.size());
    }
}
