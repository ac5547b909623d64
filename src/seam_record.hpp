// The seam record: what the program received on standard input, with the white space at
// both ends removed, in the file that the host named, so that the host can compare it with
// what it sent.
#pragma once

#include <string_view>

// Creates or truncates the file at `seam_path` and writes `trim_white_space(captured_input)`
// into it, with nothing added, then closes it. Every failure is dropped silently: a path that
// cannot be opened leaves no record, a failed write leaves what was written before it.
// `seam_path` is followed by a NUL, as the value of an environment variable is.
void record_seam(std::string_view seam_path, std::string_view captured_input) noexcept;
