// The program's settings come from the environment alone. A variable counts as set when it
// is present and its value is valid text (an empty value is set); absent or invalid, it
// counts as not set.
#pragma once

#include <optional>
#include <string_view>

inline constexpr const char* mode_variable = "POST_FIXTURE_MODE";
inline constexpr const char* seam_path_variable = "POST_FIXTURE_SEAM_OUT";
inline constexpr std::string_view default_mode = "custom";

// The mode as it is set, byte for byte; `default_mode` when it is not set.
std::string_view read_mode() noexcept;

// The path to record the input at; nullopt when no record is asked for.
std::optional<std::string_view> read_seam_path() noexcept;

// The value of environment variable `name` when it is set.
std::optional<std::string_view> read_setting(const char* name) noexcept;
