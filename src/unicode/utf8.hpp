// UTF-8 as Unicode and RFC 3629 define it, strictly: overlong forms, the surrogates
// U+D800..U+DFFF, anything above U+10FFFF, stray continuation bytes and a sequence cut off
// at the end are all invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace utf8 {

bool is_valid(std::string_view bytes);

// The same check over text that arrives in pieces, each piece checked as it arrives. Text
// as long as a pipe holds is checked by the kernel every processor of the family has; past
// that, by the fastest one this processor runs, which is asked for then.
class Validator {
public:
    void take(std::string_view piece);
    // True when everything taken so far is valid UTF-8, ending on a whole sequence.
    bool is_valid() const;

private:
    using Check = std::uint64_t (*)(std::uint64_t, std::string_view);

    std::uint64_t state_ = 0;  // between sequences
    std::size_t taken_ = 0;    // counted until `native_` is chosen
    Check native_ = nullptr;
};

// The length of the longest prefix of `text` that ends on a whole character, where `text`
// is the start of valid UTF-8 that may have been cut anywhere.
std::size_t whole_characters_length(std::string_view text);

struct CodePoint {
    char32_t value;
    std::size_t length;  // bytes it occupies, at least 1
};

// The code point that starts at `begin`, which must be below `text.size()`. A malformed
// sequence decodes as U+FFFD of length 1, so a walk over any bytes always advances and
// never leaves `text`.
CodePoint decode_at(std::string_view text, std::size_t begin);

// The code point that ends just before `end`, looking no further back than `floor`
// (`floor < end`). Malformed bytes decode as U+FFFD of length 1.
CodePoint decode_before(std::string_view text, std::size_t end, std::size_t floor);

}  // namespace utf8
