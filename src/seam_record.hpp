// The seam record: what the program received on standard input, with the white space at
// both ends removed, written to the file that POST_FIXTURE_SEAM_OUT names so that the host
// can compare it with what it sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The seam path, when POST_FIXTURE_SEAM_OUT is set. Read before the input so that input
// nobody will record need not be kept.
std::optional<std::string> read_seam_path();

// Creates or truncates the file at `seam_path` and writes `trim_white_space(captured_input)`
// into it, with nothing added, then closes it. Every failure is dropped silently: a path that
// cannot be opened leaves no record, a failed write leaves what was written before it.
void record_seam(std::string_view seam_path, std::string_view captured_input);

// The part of `text` (valid UTF-8) between its leading and its trailing white space, as a
// view into the same bytes. Never splits a code point.
std::string_view trim_white_space(std::string_view text);

// True exactly for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point);
