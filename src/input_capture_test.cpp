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
    // What a pipe holds when each piece is written only once the one before has been read.
    std::size_t bytes_waiting() const { return exhausted() ? 0 : pieces_[next_].size() - offset_; }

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
    InputBuffer captured(SIZE_MAX);
    capture_input_into(captured, input);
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
        // Held input is checked some MiB at a time: a character cut where one such piece
        // ends, and a malformed byte long before the end, are seen as in a small input.
        CaptureCase{"character_across_a_checked_piece",
                    {std::string((std::size_t{4} << 20) - 1, 'a') + "\xE2", "\x80\x94" + std::string(1000, 'b')},
                    ReadStatus::end_of_input,
                    std::string((std::size_t{4} << 20) - 1, 'a') + "\xE2\x80\x94" + std::string(1000, 'b')},
        CaptureCase{"invalid_early_in_a_large_input", {"\xFF", std::string(std::size_t{9} << 20, 'a')},
                    ReadStatus::end_of_input, ""},
        // A read error ends the input; what came before it is kept.
        CaptureCase{"read_error_keeps_what_came_before", {"before ", "the error"}, ReadStatus::error,
                    "before the error"}),
    [](const testing::TestParamInfo<CaptureCase>& tested) { return std::string(tested.param.name); });

TEST(Capture, HoldsInputLargerThanAnySingleRead) {
    std::string text;
    while (text.size() < (5u << 20)) text += "line \xE2\x80\x94 of the input\n";
    ScriptedInput input({text});
    InputBuffer captured(SIZE_MAX);
    capture_input_into(captured, input);
    EXPECT_TRUE(captured.text() == text);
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
    InputBuffer captured(GetParam().most);
    capture_input_into(captured, input);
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
        // Held but not yet checked when memory runs out: checked before what follows.
        LimitCase{"invalid_before_the_cut", "\xFF fits", 4, ""},
        LimitCase{"no_memory_at_all", "abc", 0, ""},
        LimitCase{"beyond_the_inline_storage", std::string(6000, 'a') + "\xC3\xA9", 6001, std::string(6000, 'a')}),
    [](const testing::TestParamInfo<LimitCase>& tested) { return std::string(tested.param.name); });

// Hands out each of `packets` whole in one read, dropping what does not fit the room given,
// as a pipe in packet mode and a message socket do.
class ScriptedPackets {
public:
    explicit ScriptedPackets(std::vector<std::string> packets) : packets_(std::move(packets)) {}

    ReadResult operator()(std::span<char> room) {
        if (next_ == packets_.size()) return {ReadStatus::end_of_input, 0};
        const std::string& packet = packets_[next_++];
        const std::size_t count = std::min(room.size(), packet.size());
        std::memcpy(room.data(), packet.data(), count);
        return {ReadStatus::data, count};
    }
    // The room the next read needs, as the system tells it.
    std::size_t room_needed() const { return next_ == packets_.size() ? 1 : std::max<std::size_t>(1, packets_[next_].size()); }
    // What the pipe or socket holds: all the packets, written at once.
    std::size_t bytes_waiting() const {
        std::size_t waiting = 0;
        for (std::size_t i = next_; i < packets_.size(); ++i) waiting += packets_[i].size();
        return waiting;
    }

private:
    std::vector<std::string> packets_;
    std::size_t next_ = 0;
};

struct PacketCase {
    const char* name;
    std::vector<std::size_t> sizes;
};

class CaptureOfPackets : public testing::TestWithParam<PacketCase> {};

TEST_P(CaptureOfPackets, GivesEveryReadRoomForAWholePacket) {
    std::vector<std::string> packets;
    std::string whole;
    for (const std::size_t size : GetParam().sizes) {
        packets.emplace_back(size, static_cast<char>('a' + packets.size() % 26));
        whole += packets.back();
    }
    ScriptedPackets input(packets);
    InputBuffer captured(SIZE_MAX);
    capture_input_into(captured, input, InputCapture::Keep::everything, [&] { return input.room_needed(); });
    EXPECT_TRUE(captured.text() == whole) << captured.text().size() << " of " << whole.size();
}

INSTANTIATE_TEST_SUITE_P(
    Packets, CaptureOfPackets,
    testing::Values(PacketCase{"one_larger_than_the_inline_storage", {9000}},
                    PacketCase{"two_that_fit_only_one_after_the_other", {1500, 1500, 3000}},
                    PacketCase{"each_larger_than_what_is_left", {4000, 4000, 4000, 4000, 4000}},
                    PacketCase{"larger_than_the_first_growth", {300000, 10, 700000}},
                    PacketCase{"empty_between", {100, 0, 100}}),
    [](const testing::TestParamInfo<PacketCase>& tested) { return std::string(tested.param.name); });

// Once memory runs out, each packet still arrives whole, so the check sees the whole input and
// the record is what fitted, not an empty one.
TEST(CaptureOfPacketsUnderAMemoryLimit, KeepsTheStartThatFitted) {
    const std::string two_byte_character = "\xC3\xA9";
    std::vector<std::string> packets;
    std::string whole;
    for (int i = 0; i < 8; ++i) {
        std::string packet(1, 'a');
        while (packet.size() + two_byte_character.size() < 4000) packet += two_byte_character;
        packets.push_back(packet);
        whole += packet;
    }
    ScriptedPackets input(packets);
    constexpr std::size_t most = 10000;
    InputBuffer captured(most);
    capture_input_into(captured, input, InputCapture::Keep::everything, [&] { return input.room_needed(); });
    EXPECT_FALSE(captured.text().empty());
    EXPECT_LE(captured.text().size(), most);
    EXPECT_TRUE(whole.starts_with(captured.text())) << captured.text().size();
}

struct LostPacketCase {
    const char* name;
    std::vector<std::string> packets;
};

class CaptureOfPacketsPastAllMemory : public testing::TestWithParam<LostPacketCase> {};

// With no memory past the buffer's own storage, a packet that does not fit the room left
// loses its rest unchecked, the invalid byte in it included: any byte lost empties the capture.
TEST_P(CaptureOfPacketsPastAllMemory, IsEmptyOnceAByteMayBeLost) {
    ScriptedPackets input(GetParam().packets);
    constexpr std::size_t no_more_than_its_own_storage = 5 << 10;
    InputBuffer captured(no_more_than_its_own_storage);
    capture_input_into(captured, input, InputCapture::Keep::everything, [&] { return input.room_needed(); },
                       [&] { return input.bytes_waiting(); });
    EXPECT_EQ(captured.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Packets, CaptureOfPacketsPastAllMemory,
    testing::Values(
        LostPacketCase{"message_longer_than_the_room", {"  start ", std::string(8000, 'x') + "\xFF", " end  "}},
        LostPacketCase{"packets_past_the_first_page",
                       {std::string(4096, 'a'), std::string(4095, 'b') + "\xFF", std::string(4095, 'b') + "\xFF"}},
        // A packet that fits the room left is read whole, and checked.
        LostPacketCase{"small_invalid_packet_after_the_first_page", {std::string(4096, 'a'), "\xFF"}}),
    [](const testing::TestParamInfo<LostPacketCase>& tested) { return std::string(tested.param.name); });

enum class Pipe { bytes_with_pauses, packets_at_once };

struct TightestLimitCase {
    const char* name;
    Pipe pipe;
    std::vector<std::string> writes;
    std::string captured;
};

class CaptureOfAPipePastAllMemory : public testing::TestWithParam<TightestLimitCase> {};

// Any pipe may carry packets, so every read asks room for a page; with no memory past the
// buffer's own storage a read gets less, and is given no more than the pipe holds, which
// drops nothing however the writes arrive. Input that fits the storage is kept whole; past
// it, what fitted is kept unless a read may have lost bytes.
TEST_P(CaptureOfAPipePastAllMemory, KeepsWhatFitsUnlessAByteMayBeLost) {
    const TightestLimitCase& c = GetParam();
    constexpr std::size_t no_more_than_its_own_storage = 5 << 10;
    constexpr std::size_t page = 4096;
    InputBuffer captured(no_more_than_its_own_storage);
    if (c.pipe == Pipe::bytes_with_pauses) {
        ScriptedInput input(c.writes);
        capture_input_into(captured, input, InputCapture::Keep::everything, [] { return page; },
                           [&] { return input.bytes_waiting(); });
        EXPECT_TRUE(input.exhausted());
    } else {
        ScriptedPackets input(c.writes);
        capture_input_into(captured, input, InputCapture::Keep::everything, [] { return page; },
                           [&] { return input.bytes_waiting(); });
    }
    EXPECT_TRUE(captured.text() == c.captured) << captured.text().size() << " bytes, not " << c.captured.size();
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CaptureOfAPipePastAllMemory,
    testing::Values(
        TightestLimitCase{"two_writes_of_1500", Pipe::bytes_with_pauses, {std::string(1500, 'y'), std::string(1500, 'y')},
                          std::string(3000, 'y')},
        TightestLimitCase{"three_writes_of_5000_in_all", Pipe::bytes_with_pauses,
                          {std::string(2000, 'y'), std::string(2000, 'y'), std::string(1000, 'y')}, std::string(5000, 'y')},
        TightestLimitCase{"a_page_in_two_writes", Pipe::bytes_with_pauses, {std::string(2048, 'y'), std::string(2048, 'y')},
                          std::string(4096, 'y')},
        TightestLimitCase{"the_whole_storage_in_three_writes", Pipe::bytes_with_pauses,
                          {std::string(1500, 'y'), std::string(1500, 'y'), std::string(2120, 'y')}, std::string(5120, 'y')},
        TightestLimitCase{"packets_that_fit", Pipe::packets_at_once,
                          {std::string(1500, 'a'), std::string(1500, 'b'), std::string(2000, 'c')},
                          std::string(1500, 'a') + std::string(1500, 'b') + std::string(2000, 'c')},
        // Past the storage: a write larger than the room left may be a packet cut short.
        TightestLimitCase{"a_write_larger_than_the_room_left", Pipe::bytes_with_pauses,
                          {std::string(1500, 'y'), std::string(4096, 'y')}, ""},
        // Writes that each fit the room left past the storage are read whole and checked; what
        // fitted is kept, cut back to its last whole character.
        TightestLimitCase{"small_writes_past_the_storage", Pipe::bytes_with_pauses,
                          {std::string(4699, 'a') + "\xC3", std::string(1, '\xA9') + std::string(499, 'b'), std::string(500, 'c')},
                          std::string(4699, 'a')},
        TightestLimitCase{"an_invalid_byte_past_the_storage", Pipe::bytes_with_pauses,
                          {std::string(4700, 'a'), std::string(499, 'b') + "\xFF", std::string(500, 'c')}, ""}),
    [](const testing::TestParamInfo<TightestLimitCase>& tested) { return std::string(tested.param.name); });

// A drain reads into the buffer's own storage and takes memory only once a read has filled
// that: an empty input, or one that arrives in short pieces, costs none.
TEST(Drain, ReadsToTheEndKeepingNothingAndTakesMemoryOnlyForMore) {
    struct Case {
        std::vector<std::string> pieces;
        bool takes_memory;
    };
    const std::string short_piece(1000, 's');
    for (const Case& drained : {Case{{}, false}, Case{{short_piece, short_piece, short_piece}, false},
                                Case{{std::string(300000, 'x'), "\xFF", "more"}, true}}) {
        ScriptedInput input(drained.pieces);
        InputBuffer scratch(SIZE_MAX);
        drain_input(scratch, input);
        EXPECT_TRUE(input.exhausted()) << drained.pieces.size();
        EXPECT_EQ(!scratch.storage_left_behind().empty(), drained.takes_memory) << drained.pieces.size();
        EXPECT_TRUE(scratch.text().empty());
    }
}

}  // namespace
