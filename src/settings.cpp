/*
 * Reads settings afresh from the environment at each call, with one validity check shared by both.
 */
#include "settings.hpp"

#include "platform.hpp"
#include "unicode/utf8.hpp"

std::optional<std::string_view> read_setting(const char* name) noexcept {
    const std::optional<std::string_view> value = platform::environment_variable(name);
    if (value && !utf8::is_valid(*value)) return std::nullopt;
    return value;
}

// An empty value passes through as an empty mode; only nullopt gives the default.
std::string_view read_mode() noexcept { return read_setting(mode_variable).value_or(default_mode); }

std::optional<std::string_view> read_seam_path() noexcept { return read_setting(seam_path_variable); }
