#include "utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "utf8_reference.hpp"
#include "utf8_kernel.hpp"

namespace utf8::kernel {

// Failures name the kernel, not its bytes.
void PrintTo(const Kernel& kernel, std::ostream* out) { *out << kernel.name; }

}  // namespace utf8::kernel

namespace {

using utf8::kernel::Kernel;

// Every kernel built for this processor's family, each forced in turn. The vector ones read
// 16 or 32 bytes at a time and skip ASCII 64 or 128 at a time; the portable one skips ASCII
// 16 at a time, walks 64 bytes between skips, and splits pieces of 4096 bytes and more into
// four parts.
const std::span<const Kernel> kernels = utf8::kernel::kernels();

std::string kernel_name(const testing::TestParamInfo<Kernel>& param_info) { return std::string(param_info.param.name); }

// A kernel this processor does not run is skipped, saying so.
#define SKIP_UNLESS_IT_RUNS_HERE(kernel)                                                              \
    if (!(kernel).runs_here()) GTEST_SKIP() << "this processor does not run the " << (kernel).name  \
                                            << " kernel"

// The verdict of `kernel` on `text` taken in pieces, cut at each of `cuts` (ascending).
bool valid_in_pieces(const Kernel& kernel, std::string_view text, const std::vector<std::size_t>& cuts) {
    utf8::kernel::State state = utf8::kernel::accept;
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        state = kernel.check(state, text.substr(at, cut - at));
        at = cut;
    }
    return kernel.check(state, text.substr(at)) == utf8::kernel::accept;
}

bool valid_whole(const Kernel& kernel, std::string_view text) { return valid_in_pieces(kernel, text, {}); }

// Valid text of two-, three- and four-byte characters, cut to whole characters and made up
// to `size` bytes with ASCII: before a sample, it leaves no sequence open; after one, it
// begins with a lead byte, so that it closes none.
std::string multi_byte_filler(std::size_t size) {
    static constexpr std::string_view characters[] = {"\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x94\x8C",
                                                      "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF", "\xE0\xA0\x80"};
    std::string text;
    for (std::size_t i = 0; text.size() + characters[i % 6].size() <= size; ++i) text += characters[i % 6];
    text.resize(size, 'a');
    return text;
}

struct Sample {
    const char* name;
    std::string bytes;
    bool valid;
};

void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.name; }

const Sample samples[] = {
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
    Sample{"three_byte_highest", "\xEF\xBF\xBF", true},
    Sample{"after_e0_low_second", "\xE1\x80\x80", true},
    Sample{"before_ed_high_second", "\xEC\xBF\xBF", true},
    Sample{"four_byte_highest_second", "\xF0\xBF\xBF\xBF", true},
    Sample{"after_f0_low_second", "\xF1\x80\x80\x80", true},
    Sample{"before_f4_high_second", "\xF3\xBF\xBF\xBF", true},
    Sample{"f4_lowest", "\xF4\x80\x80\x80", true},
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
    Sample{"lead_fd", "\xFD\xBF\xBF\xBF", false},
    Sample{"lead_f8_alone", "\xF8", false},
    Sample{"overlong_c1_alone", "\xC1", false},
    Sample{"lead_after_lead", "\xC3\xC3\xA9", false},
    Sample{"fourth_continuation", "\xF0\x9F\x94\x8C\x80", false},
    Sample{"stray_continuation", "\x80", false},
    Sample{"continuation_after_sequence", "\xC3\xA9\x80", false},
    Sample{"cut_off_two", "\xC3", false},
    Sample{"cut_off_three", "\xE2\x80", false},
    Sample{"cut_off_four", "\xF0\x9F\x94", false},
    Sample{"interrupted_by_ascii", "\xE2\x80" "a", false},
};

std::string sample_name(const testing::TestParamInfo<Sample>& param_info) { return std::string(param_info.param.name); }

class Utf8Validity : public testing::TestWithParam<Sample> {};

TEST_P(Utf8Validity, FollowsTheStrictDefinition) {
    EXPECT_EQ(utf8::is_valid(GetParam().bytes), GetParam().valid);
    // The ASCII fast path works on 16-byte blocks: the verdict must not depend on where
    // the sequence falls.
    for (std::size_t pad = 1; pad <= 17; ++pad) {
        EXPECT_EQ(utf8::is_valid(std::string(pad, 'a') + GetParam().bytes), GetParam().valid) << pad;
        EXPECT_EQ(utf8::is_valid(GetParam().bytes + std::string(pad, 'a')), GetParam().valid) << pad;
    }
}

TEST_P(Utf8Validity, ValidatorAgreesWhereverThePiecesAreCut) {
    const Sample& sample = GetParam();
    const std::string text = multi_byte_filler(62) + sample.bytes + multi_byte_filler(150);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        utf8::Validator validator;
        validator.take(std::string_view(text).substr(0, cut));
        validator.take(std::string_view(text).substr(cut));
        EXPECT_EQ(validator.is_valid(), sample.valid) << "Validator, cut at " << cut;
    }
}

TEST_P(Utf8Validity, ValidatorKeepsItsStateWhereItChangesKernel) {
    // Past a pipe's worth the Validator changes to the processor's fastest kernel: the
    // sample falls across that point, cut there and around it, in the middle of the text.
    const Sample& sample = GetParam();
    const std::size_t before = utf8::kernel::native_from - 2;
    const std::string text = multi_byte_filler(before) + sample.bytes + multi_byte_filler(300);
    for (std::size_t cut = before - 3; cut <= before + sample.bytes.size() + 3; ++cut) {
        utf8::Validator validator;
        validator.take(std::string_view(text).substr(0, cut));
        validator.take(std::string_view(text).substr(cut, 100));
        validator.take(std::string_view(text).substr(cut + 100));
        EXPECT_EQ(validator.is_valid(), sample.valid) << "cut at " << cut;
    }
}

class Utf8KernelValidity : public testing::TestWithParam<std::tuple<Kernel, Sample>> {
protected:
    void SetUp() override { SKIP_UNLESS_IT_RUNS_HERE(kernel); }

    const Kernel& kernel = std::get<0>(GetParam());
    const Sample& sample = std::get<1>(GetParam());
};

TEST_P(Utf8KernelValidity, AgreesWhereverTheSampleFalls) {
    EXPECT_EQ(valid_whole(kernel, sample.bytes), sample.valid);
    // Across two boundaries of 128-byte blocks, each with ASCII or multi-byte text around.
    for (std::size_t offset = 0; offset <= 260; ++offset) {
        const std::size_t after = 400 - offset;
        EXPECT_EQ(valid_whole(kernel, std::string(offset, 'a') + sample.bytes + std::string(after, 'a')), sample.valid)
            << "ASCII around, offset " << offset;
        EXPECT_EQ(valid_whole(kernel, multi_byte_filler(offset) + sample.bytes + multi_byte_filler(after)), sample.valid)
            << "multi-byte around, offset " << offset;
    }
    // Inside a long ASCII run: at its ends, and where the four walks of the portable
    // kernel part it.
    constexpr std::size_t run = 9000;
    const std::size_t size = run + sample.bytes.size();
    for (const std::size_t middle : {std::size_t{0}, size / 4, size / 2, size / 4 * 3, run}) {
        for (std::size_t offset = middle < 8 ? 0 : middle - 8; offset <= middle + 8 && offset <= run; ++offset) {
            const std::string text = std::string(offset, 'a') + sample.bytes + std::string(run - offset, 'a');
            EXPECT_EQ(valid_whole(kernel, text), sample.valid) << "long run, offset " << offset;
        }
    }
}

TEST_P(Utf8KernelValidity, AgreesWhereverThePiecesAreCut) {
    // The sample straddles a 64-byte boundary, with more than a 128-byte block on either side.
    constexpr std::size_t before = 62;
    const std::string texts[] = {std::string(before, 'a') + sample.bytes + std::string(300, 'a'),
                                 multi_byte_filler(before) + sample.bytes + multi_byte_filler(300)};
    for (const std::string& text : texts) {
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            EXPECT_EQ(valid_in_pieces(kernel, text, {cut}), sample.valid) << "cut at " << cut;
        }
        // Two cuts each in and around the sample.
        for (std::size_t first = before - 4; first <= before + sample.bytes.size() + 4; ++first) {
            for (std::size_t second = first; second <= before + sample.bytes.size() + 4; ++second) {
                EXPECT_EQ(valid_in_pieces(kernel, text, {first, second}), sample.valid)
                    << "cuts at " << first << " and " << second;
            }
        }
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < text.size(); ++cut) every_byte.push_back(cut);
        EXPECT_EQ(valid_in_pieces(kernel, text, every_byte), sample.valid) << "byte by byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, Utf8Validity, testing::ValuesIn(samples), sample_name);
INSTANTIATE_TEST_SUITE_P(Sequences, Utf8KernelValidity, testing::Combine(testing::ValuesIn(kernels), testing::ValuesIn(samples)),
                         [](const testing::TestParamInfo<std::tuple<Kernel, Sample>>& param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "_" + std::get<1>(param_info.param).name;
                         });

TEST(Utf8Prefix, EndsOnTheLastWholeCharacter) {
    const std::string text = "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x94\x8C";
    // Each cut of the text, and where the whole characters before it end.
    const std::size_t whole[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10};
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        EXPECT_EQ(utf8::whole_characters_length(std::string_view(text).substr(0, cut)), whole[cut]) << cut;
    }
}

// Text of code points of every length, edges among them, some of them encodings of what is
// not a code point, with bytes changed, dropped or put in here and there.
std::string random_text(std::mt19937& random) {
    static constexpr char32_t edges[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFF, 0x1000, 0xD7FF, 0xD800, 0xDFFF,
                                         0xE000, 0xFFFF, 0x10000, 0x3FFFF, 0x40000, 0xFFFFF, 0x100000,
                                         0x10FFFF, 0x110000, 0x13FFFF};
    static constexpr unsigned char loose_bytes[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                                    0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF, 'a', '\n'};
    const auto below = [&random](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
    const std::size_t size = below(4) == 0 ? below(20000) : below(600);
    std::string text;
    while (text.size() < size) {
        char32_t cp;
        switch (below(6)) {
            case 0: text.append(below(100), static_cast<char>('!' + below(90))); continue;
            case 1: cp = static_cast<char32_t>(0x80 + below(0x780)); break;
            case 2: cp = static_cast<char32_t>(0x800 + below(0xF800)); break;
            case 3: cp = static_cast<char32_t>(0x10000 + below(0x100000)); break;
            case 4: cp = edges[below(std::size(edges))]; break;
            default: cp = static_cast<char32_t>(below(0x80)); break;
        }
        // Surrogates and values past U+10FFFF are encoded as if they were code points.
        if (cp < 0x80) {
            text += static_cast<char>(cp);
        } else if (cp < 0x800) {
            text += static_cast<char>(0xC0 | (cp >> 6));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            text += static_cast<char>(0xE0 | (cp >> 12));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (cp >> 18));
            text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    for (std::size_t changes = below(3) == 0 ? below(4) : 0; changes > 0 && !text.empty(); --changes) {
        const std::size_t at = below(text.size());
        switch (below(4)) {
            case 0: text[at] = static_cast<char>(below(256)); break;
            case 1: text[at] = static_cast<char>(loose_bytes[below(std::size(loose_bytes))]); break;
            case 2: text.erase(at, 1); break;
            default: text.insert(at, 1, static_cast<char>(loose_bytes[below(std::size(loose_bytes))])); break;
        }
    }
    return text;
}

// Cuts of `text` at random, as often a few bytes apart as thousands.
std::vector<std::size_t> random_cuts(std::mt19937& random, std::size_t size) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0;;) {
        at += std::uniform_int_distribution<std::size_t>(0, 1) (random) == 0
                  ? std::uniform_int_distribution<std::size_t>(1, 8)(random)
                  : std::uniform_int_distribution<std::size_t>(1, 9000)(random);
        if (at >= size) break;
        cuts.push_back(at);
    }
    return cuts;
}

class Utf8Kernel : public testing::TestWithParam<Kernel> {
protected:
    void SetUp() override { SKIP_UNLESS_IT_RUNS_HERE(GetParam()); }
};

TEST_P(Utf8Kernel, AgreesWithTheReferenceOnRandomText) {
    const Kernel& kernel = GetParam();
    std::mt19937 random(20260101);
    std::size_t checked = 0;
    std::size_t valid_texts = 0;
    for (int round = 0; checked < (std::size_t{6} << 20); ++round) {
        const std::string text = random_text(random);
        const bool expected = reference::is_valid_utf8(text);
        valid_texts += expected;
        checked += text.size();
        ASSERT_EQ(valid_whole(kernel, text), expected) << "whole, text " << round;
        ASSERT_EQ(valid_in_pieces(kernel, text, random_cuts(random, text.size())), expected)
            << "in pieces, text " << round;
    }
    // Both verdicts came up often enough for the comparison to mean something.
    EXPECT_GT(valid_texts, 300u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Utf8Kernel, testing::ValuesIn(kernels), kernel_name);

TEST(Utf8Validator, AgreesWithTheReferenceOnRandomText) {
    // Valid texts of the random kind strung together past a pipe's worth, where the
    // Validator changes kernel, and then one more of any kind.
    std::mt19937 random(20260102);
    std::size_t valid_texts = 0;
    for (int round = 0; round < 60; ++round) {
        std::string text;
        while (text.size() <= utf8::kernel::native_from) {
            const std::string next = random_text(random);
            if (reference::is_valid_utf8(next)) text += next;
        }
        text += random_text(random);
        const bool expected = reference::is_valid_utf8(text);
        valid_texts += expected;
        utf8::Validator whole;
        whole.take(text);
        ASSERT_EQ(whole.is_valid(), expected) << "whole, text " << round;
        utf8::Validator pieces;
        std::size_t at = 0;
        for (const std::size_t cut : random_cuts(random, text.size())) {
            pieces.take(std::string_view(text).substr(at, cut - at));
            at = cut;
        }
        pieces.take(std::string_view(text).substr(at));
        ASSERT_EQ(pieces.is_valid(), expected) << "in pieces, text " << round;
    }
    EXPECT_GT(valid_texts, 10u);
    EXPECT_LT(valid_texts, 50u);
}

TEST(Utf8Decoding, WalksForwardAndBackwardOverTheSameCodePoints) {
    const std::string text = "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x94\x8C";
    const char32_t expected[] = {U'a', 0xE9, 0x2014, 0x1F50C};
    std::size_t at = 0;
    for (const char32_t value : expected) {
        const utf8::CodePoint forward = utf8::decode_at(text, at);
        EXPECT_EQ(forward.value, value);
        at += forward.length;
    }
    EXPECT_EQ(at, text.size());
    for (auto value = std::rbegin(expected); value != std::rend(expected); ++value) {
        const utf8::CodePoint backward = utf8::decode_before(text, at, 0);
        EXPECT_EQ(backward.value, *value);
        at -= backward.length;
    }
    EXPECT_EQ(at, 0u);
}

TEST(Utf8Decoding, MalformedBytesAdvanceOneAtATime) {
    const std::string text = "\xE2\x80";
    EXPECT_EQ(utf8::decode_at(text, 0).length, 1u);
    EXPECT_EQ(utf8::decode_at(text, 0).value, 0xFFFDu);
    EXPECT_EQ(utf8::decode_before(text, 2, 0).length, 1u);
    // Never looks below the floor, even when a lead byte lies there.
    EXPECT_EQ(utf8::decode_before("\xC3\xA9", 2, 1).length, 1u);
}

}  // namespace
