// The Windows platform layer: UTF-16 environments, whose values may not be valid UTF-16, the
// form a path is opened by, the memory that holds the input, and what each answer of the
// system means when reading input.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform.hpp"
#include "platform_windows_input.hpp"
#include "platform_windows_path.hpp"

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
    const std::optional<std::string_view> empty = platform::environment_variable("FIXTURE_TEST_VALUE");
    ASSERT_EQ(empty, "");
    EXPECT_EQ(empty->data()[0], '\0');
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

// A path of more than MAX_PATH units: 12 parts of 25 units below `start`.
std::wstring long_path(std::wstring start, wchar_t separator = L'\\') {
    for (int part = 10; part < 22; ++part) start += separator + std::to_wstring(part) + L" a part of the long path";
    return start;
}

TEST(WindowsPath, IsMadeAbsoluteAndGivenTheLongFormWhenItNeedsIt) {
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\windows"));
    const std::wstring tail = long_path(L"");  // starts with a separator
    const struct {
        std::wstring path;
        std::wstring form;
    } cases[] = {
        // Short enough as they are, once absolute and normalised.
        {L"C:\\records\\seam.txt", L"C:\\records\\seam.txt"},
        {L"C:/records/./old/../seam.txt", L"C:\\records\\seam.txt"},
        {L"seam.txt", L"C:\\windows\\seam.txt"},
        {L"..\\seam.txt", L"C:\\seam.txt"},
        {L"C:seam.txt", L"C:\\windows\\seam.txt"},
        {L"\\records\\seam.txt", L"C:\\records\\seam.txt"},
        {L"\\\\server\\share\\seam.txt", L"\\\\server\\share\\seam.txt"},
        {L"//server/share/seam.txt", L"\\\\server\\share\\seam.txt"},
        {L"\\\\.\\pipe\\records", L"\\\\.\\pipe\\records"},
        // Too long for MAX_PATH: the same, in the long form.
        {L"C:\\records" + tail, L"\\\\?\\C:\\records" + tail},
        {long_path(L"C:/records", L'/'), L"\\\\?\\C:\\records" + tail},
        {L"C:\\records\\.\\old\\.." + tail, L"\\\\?\\C:\\records" + tail},
        {L"records" + tail, L"\\\\?\\C:\\windows\\records" + tail},
        {L"..\\records" + tail, L"\\\\?\\C:\\records" + tail},
        {L"C:records" + tail, L"\\\\?\\C:\\windows\\records" + tail},
        {L"\\records" + tail, L"\\\\?\\C:\\records" + tail},
        {L"\\\\server\\share" + tail, L"\\\\?\\UNC\\server\\share" + tail},
        {long_path(L"//server/share", L'/'), L"\\\\?\\UNC\\server\\share" + tail},
        // Already in the long form: taken as it is, not normalised.
        {L"\\\\?\\C:\\records\\.\\seam.txt", L"\\\\?\\C:\\records\\.\\seam.txt"},
        {L"\\\\?\\UNC\\server\\share" + tail, L"\\\\?\\UNC\\server\\share" + tail},
    };
    ASSERT_GT(tail.size(), std::size_t{MAX_PATH});
    std::vector<wchar_t> room(32768);
    for (const auto& c : cases) {
        const std::optional<std::wstring_view> form = platform::openable_path(c.path.c_str(), room);
        ASSERT_TRUE(form.has_value()) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(*form, c.form);
        EXPECT_EQ(form->data()[form->size()], L'\0');
    }
    SetCurrentDirectoryW(saved);
}

TEST(WindowsPath, ThatFitsNoRoomHasNoForm) {
    const std::wstring path = long_path(L"C:\\records");
    std::vector<wchar_t> room(path.size() + 4);  // the long form needs four more, and a zero
    EXPECT_EQ(platform::openable_path(path.c_str(), room), std::nullopt);
    room.resize(path.size() + 5 + 8);  // the full path goes in after room for the longest prefix
    EXPECT_EQ(platform::openable_path(path.c_str(), room), L"\\\\?\\" + path);
    std::vector<wchar_t> tiny(4);
    EXPECT_EQ(platform::openable_path(L"C:\\records\\seam.txt", tiny), std::nullopt);
}

// The environment hands out values in memory the program keeps, however many it reads.
TEST(WindowsEnvironment, KeepsEveryValueItGave) {
    const std::wstring long_value(32000, L'\u2014');
    ASSERT_TRUE(SetEnvironmentVariableW(L"FIXTURE_TEST_VALUE", long_value.c_str()));
    std::vector<std::string_view> values;
    for (int i = 0; i < 8; ++i) values.push_back(*platform::environment_variable("FIXTURE_TEST_VALUE"));
    std::string expected;
    for (int i = 0; i < 32000; ++i) expected += "\xE2\x80\x94";
    for (const std::string_view value : values) {
        EXPECT_TRUE(value == expected);
        EXPECT_EQ(value.data()[value.size()], '\0');
    }
    SetEnvironmentVariableW(L"FIXTURE_TEST_VALUE", nullptr);
}

// The address space the reservation that begins at `base` holds, committed or not.
std::size_t reserved_from(const char* base) {
    std::size_t size = 0;
    MEMORY_BASIC_INFORMATION region{};
    while (VirtualQuery(base + size, &region, sizeof region) == sizeof region && region.AllocationBase == base) {
        size += region.RegionSize;
    }
    return size;
}

// A block reserves address space in proportion to what it holds, not far ahead of any input,
// and grows where it is, reserving more behind itself as it goes, with what it holds kept.
TEST(WindowsMemory, ReservesInProportionAndGrowsWhereItIs) {
    constexpr std::size_t first = std::size_t{64} << 10;
    char* const block = platform::allocate_memory(first);
    ASSERT_NE(block, nullptr);
    EXPECT_LE(reserved_from(block), 16 * first);
    std::size_t size = first;
    for (std::size_t new_size = 2 * first; new_size <= (std::size_t{64} << 20); new_size *= 2) {
        block[size - 1] = static_cast<char>(size >> 16);
        // Another reservation may happen to lie right behind; then the block is copied.
        if (platform::grow_without_copying(block, size, new_size) != block) break;
        block[new_size - 1] = 'z';
        EXPECT_EQ(block[size - 1], static_cast<char>(size >> 16));
        size = new_size;
    }
    EXPECT_GE(size, std::size_t{16} << 20) << "grew in place only to " << size;
    platform::release_memory(block, size);
    MEMORY_BASIC_INFORMATION region{};
    ASSERT_EQ(VirtualQuery(block, &region, sizeof region), sizeof region);
    EXPECT_EQ(region.State, static_cast<DWORD>(MEM_FREE));
    ASSERT_EQ(VirtualQuery(block + size - 1, &region, sizeof region), sizeof region);
    EXPECT_EQ(region.State, static_cast<DWORD>(MEM_FREE));
}

}  // namespace

// --- Reading standard input, over what the system is scripted to answer -------------

// A system that answers each ReadFile as its script says, and counts the other calls.
struct ScriptedInput {
    std::vector<platform::SystemRead> reads;
    bool pipe = true;
    std::vector<platform::SystemRead> connections = {};  // past these, a client has connected
    std::vector<platform::SystemRead> writer_checks = {};
    std::size_t next = 0;
    std::size_t next_check = 0;
    std::size_t next_connection = 0;
    int connects = 0;
    int pauses = 0;

    platform::SystemRead read(std::span<char> room) {
        if (next == reads.size()) return {false, 0, ERROR_INVALID_HANDLE};  // read past the script
        const platform::SystemRead answer = reads[next++];
        std::fill_n(room.begin(), std::min<std::size_t>(answer.count, room.size()), 'x');
        return answer;
    }
    bool is_pipe() const { return pipe; }
    platform::SystemRead connect() {
        ++connects;
        return next_connection < connections.size() ? connections[next_connection++] : platform::SystemRead{true, 0, 0};
    }
    platform::SystemRead has_writer() {
        return next_check < writer_checks.size() ? writer_checks[next_check++] : platform::SystemRead{true, 0, 0};
    }
    void pause(DWORD) { ++pauses; }
};

constexpr platform::SystemRead bytes(DWORD count) { return {true, count, 0}; }
constexpr platform::SystemRead failed(DWORD error, DWORD count = 0) { return {false, count, error}; }

// What read_input hands out, read by read, until the end of input or an error.
std::vector<std::string> read_all(ScriptedInput& input) {
    std::vector<std::string> results;
    char room[64];
    for (int reads = 0; reads < 20; ++reads) {
        const platform::ReadResult result = platform::read_input(input, std::span<char>(room));
        if (result.status == platform::ReadStatus::data) {
            results.push_back(std::to_string(result.count));
            continue;
        }
        results.push_back(result.status == platform::ReadStatus::end_of_input ? "end" : "error");
        break;
    }
    return results;
}

using Reads = std::vector<std::string>;

TEST(WindowsInput, AReadOfNoBytesFromAPipeIsNotItsEnd) {
    // A host's write of no bytes into an anonymous pipe, between two of some, and first.
    ScriptedInput between{{bytes(5), bytes(0), bytes(3), failed(ERROR_BROKEN_PIPE)}};
    EXPECT_EQ(read_all(between), (Reads{"5", "3", "end"}));
    ScriptedInput first{{bytes(0), bytes(0), bytes(7), failed(ERROR_BROKEN_PIPE)}};
    EXPECT_EQ(read_all(first), (Reads{"7", "end"}));
    // A message of no bytes, and a message longer than the room.
    ScriptedInput messages{{bytes(4), bytes(0), failed(ERROR_MORE_DATA, 64), bytes(6), failed(ERROR_BROKEN_PIPE)}};
    EXPECT_EQ(read_all(messages), (Reads{"4", "64", "6", "end"}));
}

TEST(WindowsInput, AReadOfNoBytesEndsAFileAndWhatIsNoPipeOfTheSystems) {
    // A file, a device, or Wine's view of a Linux pipe, which reads no bytes at its end.
    ScriptedInput file{{bytes(5), bytes(0), bytes(3)}, false};
    EXPECT_EQ(read_all(file), (Reads{"5", "end"}));
}

TEST(WindowsInput, ServerEndWithNoClientYetWaitsForTheClient) {
    ScriptedInput listening{{failed(ERROR_PIPE_LISTENING), bytes(9), bytes(2), failed(ERROR_BROKEN_PIPE)}};
    EXPECT_EQ(read_all(listening), (Reads{"9", "2", "end"}));
    EXPECT_EQ(listening.connects, 1);
    // In PIPE_NOWAIT mode, ConnectNamedPipe says at once that the pipe is still listening.
    ScriptedInput no_wait{{failed(ERROR_PIPE_LISTENING), failed(ERROR_PIPE_LISTENING), failed(ERROR_PIPE_LISTENING),
                           bytes(4), failed(ERROR_BROKEN_PIPE)},
                          true,
                          {failed(ERROR_PIPE_LISTENING), failed(ERROR_PIPE_LISTENING)}};
    EXPECT_EQ(read_all(no_wait), (Reads{"4", "end"}));
    EXPECT_EQ(no_wait.connects, 3);
    EXPECT_EQ(no_wait.pauses, 2);
    ScriptedInput no_client{{failed(ERROR_PIPE_LISTENING)}, true, {failed(ERROR_INVALID_HANDLE)}};
    EXPECT_EQ(read_all(no_client), (Reads{"error"}));
}

TEST(WindowsInput, EmptyNonBlockingPipeIsWaitedOnUntilItsWriterGoes) {
    ScriptedInput no_wait{{failed(ERROR_NO_DATA), failed(ERROR_NO_DATA), bytes(3), failed(ERROR_NO_DATA)},
                          true,
                          {},
                          {bytes(0), bytes(0), failed(ERROR_BROKEN_PIPE)}};
    EXPECT_EQ(read_all(no_wait), (Reads{"3", "end"}));
    EXPECT_EQ(no_wait.pauses, 2);
}

TEST(WindowsInput, OtherErrorsEndTheInputAsErrors) {
    ScriptedInput broken{{bytes(5), failed(ERROR_ACCESS_DENIED)}};
    EXPECT_EQ(read_all(broken), (Reads{"5", "error"}));
}
