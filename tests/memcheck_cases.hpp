// The black-box cases that run once more under valgrind's memcheck (the suite's --memcheck).
// Each is marked beside its definition with MEMCHECK_TOO(Suite, Name), so that a renamed
// case keeps its mark, and a mark that names no case does not compile.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {

// gtest filter patterns, one a marked case: the plain test, and each of a table's instances.
inline std::vector<std::string>& memcheck_cases() {
    static std::vector<std::string> patterns;
    return patterns;
}

inline bool mark_for_memcheck(std::string pattern) {
    memcheck_cases().push_back(std::move(pattern));
    return true;
}

}  // namespace host

#define MEMCHECK_TOO(suite, name)                                                                 \
    static_assert(sizeof(GTEST_TEST_CLASS_NAME_(suite, name)) > 0, "no such case");             \
    [[maybe_unused]] const bool memcheck_##suite##_##name =                                      \
        host::mark_for_memcheck(#suite "." #name ":*/" #suite "." #name "/*")
