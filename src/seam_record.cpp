#include "seam_record.hpp"

#include <optional>

#include "platform.hpp"
#include "white_space.hpp"

void record_seam(std::string_view seam_path, std::string_view captured_input) noexcept {
    const std::string_view record = trim_white_space(captured_input);
    std::optional<platform::OutputFile> file = platform::OutputFile::create_or_truncate(seam_path);
    if (!file || record.empty()) return;
    // A failed write leaves the bytes before it in the file; the host sees the shortfall.
    (void)file->write_all(record);
}
