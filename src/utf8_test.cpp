/*
 * Tests UTF-8 validation, finding the last whole character before a cut, and decoding in both
 * directions. A table of samples drives the validity test, which repeats each one with ASCII
 * padding on either side. The decoding tests walk one text made of sequences of one to four bytes
 * forward and then backward, sharing a single offset, and check that malformed input still moves
 * by one byte.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Sample {
    // Becomes part of the generated test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A std::string rather than a pointer, so a sample can contain a NUL byte if its length is
    // given explicitly.
    std::string bytes;
    bool valid;
};

class Utf8Validity : public testing::TestWithParam<Sample> {};

TEST_P(Utf8Validity, FollowsTheStrictDefinition) {
    EXPECT_EQ(utf8::is_valid(GetParam().bytes), GetParam().valid);
    // The ASCII fast path works on 16-byte blocks: the verdict must not depend on where
    // the sequence falls.
    for (std::size_t pad = 1; pad <= 17; ++pad) {
        // With 15 bytes of padding, a two-byte sequence has its lead at the end of one 16-byte
        // block and its continuation byte at the start of the next.
        EXPECT_EQ(utf8::is_valid(std::string(pad, 'a') + GetParam().bytes), GetParam().valid) << pad;
        // Padding behind cannot rescue a cut-off sample: C3 is malformed at the end of the text
        // and equally so when followed by an ASCII letter.
        EXPECT_EQ(utf8::is_valid(GetParam().bytes + std::string(pad, 'a')), GetParam().valid) << pad;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Validity,
    testing::Values(
        Sample{"empty", "", true},
        Sample{"ascii_with_nul", std::string("a\0b", 3), true},
        Sample{"two_byte_lowest", "\xC2\x80", true},
        Sample{"two_byte_highest", "\xDF\xBF", true},
        Sample{"three_byte_lowest", "\xE0\xA0\x80", true},
        Sample{"before_surrogates", "\xED\x9F\xBF", true},
        Sample{"after_surrogates", "\xEE\x80\x80", true},
        Sample{"byte_order_mark", "\xEF\xBB\xBF", true},
        Sample{"four_byte_lowest", "\xF0\x90\x80\x80", true},
        Sample{"highest_code_point", "\xF4\x8F\xBF\xBF", true},
        Sample{"overlong_nul", "\xC0\x80", false},
        Sample{"overlong_two_byte", "\xC1\xBF", false},
        Sample{"overlong_three_byte", "\xE0\x9F\xBF", false},
        Sample{"overlong_four_byte", "\xF0\x8F\xBF\xBF", false},
        Sample{"high_surrogate", "\xED\xA0\x80", false},
        Sample{"low_surrogate", "\xED\xBF\xBF", false},
        Sample{"encoded_surrogate_pair", "\xED\xA0\xBD\xED\xB2\xA9", false},
        Sample{"above_highest", "\xF4\x90\x80\x80", false},
        Sample{"five_byte_lead", "\xF8\x88\x80\x80\x80", false},
        Sample{"lead_ff", "\xFF", false},
        Sample{"lead_f5", "\xF5\x80\x80\x80", false},
        Sample{"stray_continuation", "\x80", false},
        Sample{"continuation_after_sequence", "\xC3\xA9\x80", false},
        Sample{"cut_off_two", "\xC3", false},
        Sample{"cut_off_three", "\xE2\x80", false},
        Sample{"cut_off_four", "\xF0\x9F\x94", false},
        Sample{"interrupted_by_ascii", "\xE2\x80" "a", false}),
    [](const testing::TestParamInfo<Sample>& tested) { return std::string(tested.param.name); });

TEST(Utf8Prefix, EndsOnTheLastWholeCharacter) {
    const std::string text = "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x94\x8C";
    // Each cut of the text, and where the whole characters before it end.
    const std::size_t whole[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10};
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // For a cut of 5, the text ends in E2 80. The lead at offset 3 asks for three bytes but
        // only two remain, so the result is 3.
        EXPECT_EQ(utf8::whole_characters_length(std::string_view(text).substr(0, cut)), whole[cut]) << cut;
    }
}

TEST(Utf8Decoding, WalksForwardAndBackwardOverTheSameCodePoints) {
    const std::string text = "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x94\x8C";
    const char32_t expected[] = {U'a', 0xE9, 0x2014, 0x1F50C};
    std::size_t at = 0;
    for (const char32_t value : expected) {
        const utf8::CodePoint forward = utf8::decode_at(text, at);
        EXPECT_EQ(forward.value, value);
        // Advancing by the decoded length means a wrong length also spoils the values that follow,
        // and the final offset shows whether the whole text was consumed.
        at += forward.length;
    }
    EXPECT_EQ(at, text.size());
    // Starts from the offset the forward walk left at the end and goes 10, 6, 3, 1, 0, meeting the
    // expected values in reverse.
    for (auto value = std::rbegin(expected); value != std::rend(expected); ++value) {
        const utf8::CodePoint backward = utf8::decode_before(text, at, 0);
        EXPECT_EQ(backward.value, *value);
        at -= backward.length;
    }
    EXPECT_EQ(at, 0u);
}

TEST(Utf8Decoding, MalformedBytesAdvanceOneAtATime) {
    const std::string text = "\xE2\x80";
    // The length is 1 although two bytes belong to the cut-off sequence, so a walk over malformed
    // text makes progress and retries at the next byte.
    EXPECT_EQ(utf8::decode_at(text, 0).length, 1u);
    EXPECT_EQ(utf8::decode_at(text, 0).value, 0xFFFDu);
    // Stepping back reaches E2 at offset 0, but those two bytes form no complete sequence, so only
    // the last one is taken.
    EXPECT_EQ(utf8::decode_before(text, 2, 0).length, 1u);
    // Never looks below the floor, even when a lead byte lies there.
    EXPECT_EQ(utf8::decode_before("\xC3\xA9", 2, 1).length, 1u);
}

}  // namespace
