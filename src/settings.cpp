#include "settings.hpp"

#include "platform.hpp"
#include "utf8.hpp"

std::optional<std::string> read_setting(const char* name) {
    std::optional<std::string> value = platform::environment_variable(name);
    if (value && !utf8::is_valid(*value)) return std::nullopt;
    return value;
}
