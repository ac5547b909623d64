/*
 * Turns a path into one the file system can open, working wholly inside the caller's buffer. The
 * system's absolute form is written at an offset, and a prefix is laid in front only when the
 * length calls for it.
 */
#include "platform_windows_path.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>

namespace platform {
namespace {

constexpr std::wstring_view verbatim_prefix = L"\\\\?\\";
constexpr std::wstring_view verbatim_share_prefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view share_prefix = L"\\\\";
constexpr std::wstring_view device_prefix = L"\\\\.\\";

}  // namespace

std::optional<std::wstring_view> openable_path(const wchar_t* path, std::span<wchar_t> room) noexcept {
    const std::wstring_view given(path);
    if (given.starts_with(verbatim_prefix)) return given;
    // The full path goes in after room for the longest prefix, so that the prefix can take the
    // place of what it replaces in the same buffer.
    const std::size_t offset = verbatim_share_prefix.size();
    if (room.size() <= offset) return std::nullopt;
    const std::span<wchar_t> after = room.subspan(offset);
    const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(std::min<std::size_t>(after.size(), MAXDWORD)),
                                          after.data(), nullptr);
    // On success the length leaves out the final zero; when the buffer is too small it is the size
    // needed, zero included, so equality means failure too.
    if (length == 0 || length >= after.size()) return std::nullopt;
    const std::wstring_view full(after.data(), length);
    if (full.size() < MAX_PATH || full.starts_with(device_prefix) || full.starts_with(verbatim_prefix)) {
        return full;
    }
    if (full.starts_with(share_prefix)) {
        // The prefix fills 2 to 9, covering the share's own two backslashes at 8 and 9, so the
        // server name follows directly at 10.
        std::copy(verbatim_share_prefix.begin(), verbatim_share_prefix.end(), room.begin() + 2);
        return std::wstring_view(room.data() + 2, verbatim_share_prefix.size() + full.size() - share_prefix.size());
    }
    // Four units from 4 end right before the drive letter at 8.
    std::copy(verbatim_prefix.begin(), verbatim_prefix.end(), room.begin() + 4);
    return std::wstring_view(room.data() + 4, verbatim_prefix.size() + full.size());
}

}  // namespace platform
