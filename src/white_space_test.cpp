/*
 * Compares is_white_space with a hand-written set over the whole code point range, then feeds each
 * member of that set, encoded as UTF-8, to trim_white_space. The other tests pin what trimming
 * must leave alone: look-alikes, the address of the bytes, and characters that share bytes with
 * white space.
 */
#include "white_space.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>

#include "unicode/utf16.hpp"

namespace {

std::string encode(char32_t cp) {
    char bytes[4];
    // The end comes from encode_utf8, not from a terminator, so U+0000 gives one byte, not an
    // empty string.
    return std::string(bytes, utf16::encode_utf8(cp, bytes));
}

const std::set<char32_t> white_space = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                                        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                        0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F,
                                        0x205F, 0x3000};

TEST(WhiteSpace, IsExactlyTheUnicodeWhiteSpaceProperty) {
    ASSERT_EQ(white_space.size(), 25u);
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // ASSERT stops at the first mismatch; EXPECT could report over a million.
        ASSERT_EQ(is_white_space(cp), white_space.count(cp) == 1) << std::hex << static_cast<std::uint32_t>(cp);
    }
}

TEST(Trim, RemovesEachWhiteSpaceCharacterAtEitherEnd) {
    for (const char32_t cp : white_space) {
        const std::string space = encode(cp);
        EXPECT_EQ(trim_white_space(space + "x" + space), "x") << std::hex << static_cast<std::uint32_t>(cp);
        EXPECT_EQ(trim_white_space(space + space), "") << std::hex << static_cast<std::uint32_t>(cp);
        EXPECT_EQ(trim_white_space("a" + space + "b"), "a" + space + "b") << std::hex << static_cast<std::uint32_t>(cp);
    }
}

TEST(Trim, KeepsLookAlikesThatAreNotWhiteSpace) {
    for (const char32_t cp : {U'\x200B', U'\x180E', U'\xFEFF', U'\x00AD', U'\x2060', U'\x001C', U'\x0000'}) {
        const std::string kept = encode(cp);
        // The outer spaces must go, which shows that trimming reached the look-alike and stopped
        // there.
        EXPECT_EQ(trim_white_space(" " + kept + " "), kept) << std::hex << static_cast<std::uint32_t>(cp);
    }
}

TEST(Trim, GivesAViewIntoTheSameBytes) {
    const std::string text = "\xC2\xA0 middle \xE3\x80\x80";
    const std::string_view trimmed = trim_white_space(text);
    EXPECT_EQ(trimmed, "middle");
    // U+00A0 takes two bytes and the space one, so the view starts at offset 3.
    EXPECT_EQ(trimmed.data(), text.data() + 3);
    EXPECT_EQ(trim_white_space("   ").size(), 0u);
    EXPECT_EQ(trim_white_space("").size(), 0u);
}

TEST(Trim, KeepsCodePointsWholeWhenTheirBytesLookLikeWhiteSpace) {
    // U+2080 ends in 0x80 like U+2000, U+3001 starts like U+3000: neither is white space.
    EXPECT_EQ(trim_white_space("\xE2\x82\x80"), "\xE2\x82\x80");
    EXPECT_EQ(trim_white_space("\xE3\x80\x81"), "\xE3\x80\x81");
    EXPECT_EQ(trim_white_space("x\xC2\x85"), "x");
    // U+00C5 ends in 0x85 as U+0085 does, so the last byte alone decides nothing.
    EXPECT_EQ(trim_white_space("\xC3\x85"), "\xC3\x85");
}

}  // namespace
