// White space as Unicode defines it (the White_Space property), and trimming it from both
// ends of a text.
#pragma once

#include <string_view>

// True exactly for the 25 code points with the Unicode White_Space property. U+200B, U+180E
// and U+FEFF look like spaces but are not.
bool is_white_space(char32_t code_point) noexcept;

// The part of `text` (valid UTF-8) between its leading and its trailing white space, as a
// view into the same bytes. Never splits a code point.
std::string_view trim_white_space(std::string_view text) noexcept;
