#include "utf16.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::string encode(char32_t cp) {
    char bytes[4];
    return std::string(bytes, utf16::encode_utf8(cp, bytes));
}

// The UTF-8 form as `to_utf8` writes it, whether valid or not.
std::string converted(std::u16string_view text) {
    std::string out(utf16::utf8_size(text).bytes, '\0');
    EXPECT_EQ(utf16::to_utf8(text, out.data()), out.size());
    return out;
}

// The UTF-8 form; nullopt when `text` is not valid UTF-16.
std::optional<std::string> to_utf8(std::u16string_view text) {
    if (!utf16::utf8_size(text).is_valid) return std::nullopt;
    return converted(text);
}

std::u16string from_utf8(std::string_view text) {
    std::u16string out(text.size() + 1, u'\0');
    const utf16::Converted done = utf16::from_utf8(text, std::span(out));
    EXPECT_EQ(done.bytes_used, text.size());
    out.resize(done.units_written);
    return out;
}

TEST(Utf16, ConvertsEveryCodePointBothWays) {
    for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x11000 ? 1 : 0x3F)) {
        if (utf16::is_high_surrogate(cp) || utf16::is_low_surrogate(cp)) continue;
        const std::string utf8 = encode(cp);
        ASSERT_TRUE(utf8::is_valid(utf8)) << static_cast<unsigned>(cp);
        const std::u16string wide = from_utf8(utf8);
        ASSERT_EQ(wide.size(), cp >= 0x10000 ? 2u : 1u);
        ASSERT_EQ(to_utf8(wide), utf8) << static_cast<unsigned>(cp);
    }
}

TEST(Utf16, PairsBecomeOneFourByteSequence) {
    EXPECT_EQ(to_utf8(u"\xD83D\xDD0C"), "\xF0\x9F\x94\x8C");
    EXPECT_EQ(to_utf8(u"\xDBFF\xDFFF"), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(from_utf8("a\xF0\x9F\x94\x8C" "b"), u"a\xD83D\xDD0C" "b");
}

TEST(Utf16, UnpairedSurrogatesAreNotValid) {
    for (const std::u16string& text : {std::u16string(u"\xD800"), std::u16string(u"a\xDC00"),
                                       std::u16string(u"\xDC00\xD800"), std::u16string(u"\xD800\xD800\xDC00"),
                                       std::u16string(u"x\xDBFF" "y")}) {
        EXPECT_EQ(to_utf8(text), std::nullopt);
    }
    EXPECT_EQ(to_utf8(u""), "");
}

// Converted anyway, an unpaired surrogate takes the three bytes of its own value, so that
// the UTF-8 check downstream rejects the text, and nothing around it is lost.
TEST(Utf16, UnpairedSurrogatesBecomeBytesNoUtf8CheckAccepts) {
    const struct {
        std::u16string_view text;
        std::string_view bytes;
    } cases[] = {
        {u"\xD800", "\xED\xA0\x80"},
        {u"a\xDBFF" "b", "a\xED\xAF\xBF" "b"},
        {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
        {u"\xDFFF" "z", "\xED\xBF\xBFz"},
        {u"\xD800\xD83D\xDD0C", "\xED\xA0\x80\xF0\x9F\x94\x8C"},
        {u"\xD83D\xDD0C\xDD0C", "\xF0\x9F\x94\x8C\xED\xB4\x8C"},
    };
    for (const auto& c : cases) {
        const std::string bytes = converted(c.text);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_FALSE(utf8::is_valid(bytes)) << bytes;
    }
}

// Text is converted into rooms of any size, a whole code point at a time.
TEST(Utf16, FillsARoomWithWholeCodePointsOnly) {
    const std::string text = "a\xF0\x9F\x94\x8C\xC3\xA9";  // a, U+1F50C (a pair), U+00E9
    const struct {
        std::size_t room;
        std::size_t bytes_used;
        std::u16string_view units;
    } cases[] = {
        {0, 0, u""},
        {1, 1, u"a"},
        {2, 1, u"a"},
        {3, 5, u"a\xD83D\xDD0C"},
        {4, 7, u"a\xD83D\xDD0C\xE9"},
        {9, 7, u"a\xD83D\xDD0C\xE9"},
    };
    for (const auto& c : cases) {
        std::u16string room(c.room, u'\0');
        const utf16::Converted done = utf16::from_utf8(text, std::span(room));
        EXPECT_EQ(done.bytes_used, c.bytes_used) << c.room;
        EXPECT_EQ(room.substr(0, done.units_written), c.units) << c.room;
    }
}

}  // namespace
