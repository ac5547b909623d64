/*
 * Checks the conversions between UTF-8 and UTF-16 against each other: code points go to UTF-8, on
 * to UTF-16 and back, fixed pairs pin the exact bytes, and ill-formed UTF-16 must yield no result.
 */
#include "utf16.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf16, ConvertsEveryCodePointBothWays) {
    // Steps by one through U+11000, then by 63, an odd stride that keeps varying the low bits of
    // both surrogates.
    for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x11000 ? 1 : 0x3F)) {
        if (utf16::is_high_surrogate(cp) || utf16::is_low_surrogate(cp)) continue;
        std::string utf8;
        utf16::encode_utf8(utf8, cp);
        ASSERT_TRUE(utf8::is_valid(utf8)) << static_cast<unsigned>(cp);
        const std::u16string wide = utf16::from_utf8<char16_t>(utf8);
        ASSERT_EQ(wide.size(), cp >= 0x10000 ? 2u : 1u);
        ASSERT_EQ(utf16::to_utf8(std::u16string_view(wide)), utf8) << static_cast<unsigned>(cp);
    }
}

TEST(Utf16, PairsBecomeOneFourByteSequence) {
    // 0xD83D and 0xDD0C carry 0x3D and 0x10C: 0x10000 + (0x3D << 10) + 0x10C = U+1F50C.
    EXPECT_EQ(utf16::to_utf8(std::u16string_view(u"\xD83D\xDD0C")), "\xF0\x9F\x94\x8C");
    EXPECT_EQ(utf16::to_utf8(std::u16string_view(u"\xDBFF\xDFFF")), "\xF4\x8F\xBF\xBF");
    // The literals are split because a hex escape would otherwise take in the following b.
    EXPECT_EQ(utf16::from_utf8<char16_t>("a\xF0\x9F\x94\x8C" "b"), u"a\xD83D\xDD0C" "b");
}

TEST(Utf16, UnpairedSurrogatesAreNotValid) {
    for (const std::u16string& text : {std::u16string(u"\xD800"), std::u16string(u"a\xDC00"),
                                       std::u16string(u"\xDC00\xD800"), std::u16string(u"\xD800\xD800\xDC00"),
                                       std::u16string(u"x\xDBFF" "y")}) {
        EXPECT_EQ(utf16::to_utf8(std::u16string_view(text)), std::nullopt);
    }
    // Empty input succeeds with an empty string, which is distinct from nullopt.
    EXPECT_EQ(utf16::to_utf8(std::u16string_view(u"")), "");
}

}  // namespace
