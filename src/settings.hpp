// The program's settings come from the environment alone.
#pragma once

#include <optional>
#include <string>

// The value of environment variable `name` when it is set. A variable counts as set when it
// is present and its value is valid text; an empty value is set. Absent or invalid: nullopt.
std::optional<std::string> read_setting(const char* name);
