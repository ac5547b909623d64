#include "input_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::ReadResult;
using platform::ReadStatus;

// Hands out `pieces` one read at a time (each cut to the room given), then `last`.
class ScriptedInput {
public:
    ScriptedInput(std::vector<std::string> pieces, ReadStatus last = ReadStatus::end_of_input)
        : pieces_(std::move(pieces)), last_(last) {}

    ReadResult operator()(std::span<char> room) {
        if (next_ == pieces_.size()) return {last_, 0};
        std::string_view piece = std::string_view(pieces_[next_]).substr(offset_);
        const std::size_t count = std::min(room.size(), piece.size());
        std::memcpy(room.data(), piece.data(), count);
        offset_ += count;
        if (offset_ == pieces_[next_].size()) ++next_, offset_ = 0;
        return {ReadStatus::data, count};
    }
    bool exhausted() const { return next_ == pieces_.size(); }

private:
    std::vector<std::string> pieces_;
    ReadStatus last_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;
};

struct CaptureCase {
    const char* name;
    std::vector<std::string> pieces;
    ReadStatus last;
    std::string captured;
};

class Capture : public testing::TestWithParam<CaptureCase> {};

TEST_P(Capture, KeepsValidInputWholeAndEmptiesInvalidInput) {
    ScriptedInput input(GetParam().pieces, GetParam().last);
    const InputBuffer captured = capture_input(input);
    EXPECT_EQ(captured.text(), GetParam().captured);
    EXPECT_TRUE(input.exhausted());
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, Capture,
    testing::Values(
        CaptureCase{"nothing", {}, ReadStatus::end_of_input, ""},
        CaptureCase{"one_piece", {"  payload\n"}, ReadStatus::end_of_input, "  payload\n"},
        // A character cut between two reads is still one valid character.
        CaptureCase{"character_across_reads", {"caf\xC3", "\xA9 \xE2\x80", "\x94"}, ReadStatus::end_of_input,
                    "caf\xC3\xA9 \xE2\x80\x94"},
        CaptureCase{"invalid_in_a_later_piece", {"fine so far ", "\xFF"}, ReadStatus::end_of_input, ""},
        CaptureCase{"cut_off_at_the_end", {"ends inside \xF0\x9F\x94"}, ReadStatus::end_of_input, ""},
        // A read error ends the input; what came before it is kept.
        CaptureCase{"read_error_keeps_what_came_before", {"before ", "the error"}, ReadStatus::error,
                    "before the error"}),
    [](const testing::TestParamInfo<CaptureCase>& tested) { return std::string(tested.param.name); });

TEST(Capture, HoldsInputLargerThanAnySingleRead) {
    std::string text;
    while (text.size() < (5u << 20)) text += "line \xE2\x80\x94 of the input\n";
    ScriptedInput input({text});
    EXPECT_TRUE(capture_input(input).text() == text);
}

struct LimitCase {
    const char* name;
    std::string input;
    std::size_t most;
    std::string captured;
};

class CaptureWithLittleMemory : public testing::TestWithParam<LimitCase> {};

// What does not fit is still read and checked; what is kept ends on a whole character.
TEST_P(CaptureWithLittleMemory, KeepsTheLongestWholePrefixOfValidInput) {
    ScriptedInput input({GetParam().input});
    const InputBuffer captured = capture_input(input, InputCapture::Keep::everything, GetParam().most);
    EXPECT_EQ(captured.text(), GetParam().captured);
    EXPECT_TRUE(input.exhausted());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CaptureWithLittleMemory,
    testing::Values(
        LimitCase{"fits_exactly", "abc", 3, "abc"},
        LimitCase{"cut_between_characters", "ab\xC3\xA9", 2, "ab"},
        LimitCase{"cut_inside_a_character", "ab\xE2\x80\x94", 4, "ab"},
        LimitCase{"cut_inside_a_four_byte_character", "\xF0\x9F\x94\x8C\xF0\x9F\x94\x8C", 7, "\xF0\x9F\x94\x8C"},
        LimitCase{"invalid_after_the_cut", "fits \xFF", 4, ""},
        LimitCase{"no_memory_at_all", "abc", 0, ""},
        LimitCase{"beyond_the_inline_storage", std::string(3000, 'a') + "\xC3\xA9", 3001, std::string(3000, 'a')}),
    [](const testing::TestParamInfo<LimitCase>& tested) { return std::string(tested.param.name); });

TEST(Drain, ReadsToTheEndKeepingNothing) {
    ScriptedInput input({std::string(300000, 'x'), "\xFF", "more"});
    drain_input(input);
    EXPECT_TRUE(input.exhausted());
}

}  // namespace
