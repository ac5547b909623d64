// A directory of its own for each test, removed with everything in it afterwards.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

#include "child_process.hpp"

namespace host {

// `directory` in a form that this host's file calls take however long the paths below it
// grow: on Windows the \\?\ form, which MAX_PATH does not bind.
std::filesystem::path reachable_at_any_length(const std::filesystem::path& directory);

class ScratchDirectory {
public:
    // A name no other directory has: created anew, never one that was there already, and
    // open to its owner only.
    ScratchDirectory() {
        std::error_code error;
        const std::filesystem::path temporary = reachable_at_any_length(std::filesystem::temp_directory_path(error));
        if (error) return;
        std::random_device seed;
        std::mt19937_64 names(static_cast<std::uint64_t>(seed()) << 32 ^ seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate = temporary / ("post_step_fixture." + std::to_string(names()));
            if (std::filesystem::create_directory(candidate, error)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, error);
                path_ = candidate;
                return;
            }
        }
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    // `name` is UTF-8, on every system.
    std::filesystem::path operator/(const std::string& name) const {
        std::u8string utf8(name.size(), u8'\0');
        std::transform(name.begin(), name.end(), utf8.begin(), [](char c) { return static_cast<char8_t>(c); });
        return path_ / utf8;
    }

private:
    std::filesystem::path path_;
};

// How the program under test spells `path`, in UTF-8, as a host hands it a path: a Windows
// build under Wine started from a POSIX host sees that host's file system as drive Z:; a
// Windows host gives it without the \\?\ of reachable_at_any_length.
std::string spelled_for_target(const std::filesystem::path& path);

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace host
