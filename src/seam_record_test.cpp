/*
 * Runs record_seam on real files in a fresh temporary directory, then reads back what was left
 * there. Since it returns nothing, the directory's contents are the only evidence of success or
 * failure.
 */
#include "seam_record.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

namespace {

// A directory of its own for each test, removed with everything in it afterwards.
class Record : public testing::Test {
protected:
    void SetUp() override {
        directory = std::filesystem::temp_directory_path() /
                    ("seam_record_test." + std::to_string(std::random_device{}()));
        // False when the name is already taken, so a test never starts in a directory with older
        // contents.
        ASSERT_TRUE(std::filesystem::create_directory(directory));
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    static std::optional<std::string> read_file(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::filesystem::path directory;
};

TEST_F(Record, WritesTheTrimmedInputAndNothingElse) {
    const std::string path = (directory / "seam").string();
    // The temporary stream closes at the end of this statement, before the record is written; the
    // longer text would show through without truncation.
    std::ofstream(path, std::ios::binary) << "an older and much longer record";
    record_seam(path, " \t new \r\n");
    EXPECT_EQ(read_file(path), "new");
    record_seam(path, "\n");
    EXPECT_EQ(read_file(path), "");
}

TEST_F(Record, DropsAPathThatCannotBeOpened) {
    record_seam((directory / "missing" / "seam").string(), "payload");
    record_seam("", "payload");
    // Cut at the NUL, this path would create "seam", which the emptiness check below would catch.
    record_seam((directory / "seam").string() + '\0' + "elsewhere", "payload");
    EXPECT_TRUE(std::filesystem::is_empty(directory));
}

}  // namespace
