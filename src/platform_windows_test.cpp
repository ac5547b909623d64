// The Windows platform layer: UTF-16 environments, whose values may not be valid UTF-16.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform.hpp"

namespace {

TEST(WindowsEnvironment, GivesValidValuesAsUtf8) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"FIXTURE_TEST_VALUE", L"caf\u00e9 \u2014 \U0001F50C"));
    EXPECT_EQ(platform::environment_variable("FIXTURE_TEST_VALUE"),
              "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x94\x8C");
    const std::wstring long_value(5000, L'x');
    ASSERT_TRUE(SetEnvironmentVariableW(L"FIXTURE_TEST_VALUE", long_value.c_str()));
    EXPECT_EQ(platform::environment_variable("FIXTURE_TEST_VALUE"), std::string(5000, 'x'));
}

TEST(WindowsEnvironment, EmptyIsSetAndAbsentIsNot) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"FIXTURE_TEST_VALUE", L""));
    EXPECT_EQ(platform::environment_variable("FIXTURE_TEST_VALUE"), "");
    ASSERT_TRUE(SetEnvironmentVariableW(L"FIXTURE_TEST_VALUE", nullptr));
    EXPECT_EQ(platform::environment_variable("FIXTURE_TEST_VALUE"), std::nullopt);
}

TEST(WindowsEnvironment, ValueThatIsNotValidUtf16CountsAsNotSet) {
    for (const wchar_t* value : {L"fail\xD800", L"\xDC00", L"a\xDBFF\x0062"}) {
        ASSERT_TRUE(SetEnvironmentVariableW(L"FIXTURE_TEST_VALUE", value));
        EXPECT_EQ(platform::environment_variable("FIXTURE_TEST_VALUE"), std::nullopt);
    }
    SetEnvironmentVariableW(L"FIXTURE_TEST_VALUE", nullptr);
}

}  // namespace
