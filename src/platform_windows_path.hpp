// Paths as the Windows file system opens them. A path longer than MAX_PATH opens only in
// its \\?\ form (\\?\UNC\server\share\... for a share), which the system takes verbatim,
// without the normalisation it gives other paths. So a path is first made absolute and
// normalised by the system itself, and only then given that form, when its length needs it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace platform {

// The form to open `path` by (zero-terminated; absolute, drive-relative, relative or UNC,
// with / or \ between the parts), zero-terminated in `room`, or `path` itself when it is
// already in the \\?\ form. nullopt when no form of it fits `room`.
std::optional<std::wstring_view> openable_path(const wchar_t* path, std::span<wchar_t> room) noexcept;

}  // namespace platform
