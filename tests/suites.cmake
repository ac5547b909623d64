# add_skipped_test(NAME REASON)
# A test that cannot run in this build, registered all the same: CTest reports it skipped,
# and its output says why.
function(add_skipped_test name reason)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "SKIPPED: ${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^SKIPPED: ")
endfunction()

# add_native_blackbox_suite(PREFIX name. RUNNER word... [ARGUMENTS argument...] [PROPERTIES ...])
# The black-box suite built for this machine (tests/native_suite, an external project), run
# against this build's program, which starts through RUNNER (an emulator). Its tests join
# this build's, named PREFIX and the case.
include(ExternalProject)

# Makes the tests of the build in DIRECTORY part of this build's. An included CTest file
# loses the directory its own subdirectories are relative to, so the build joins whole.
function(join_tests_of name directory)
  set(join_file "${PROJECT_BINARY_DIR}/join_${name}.cmake")
  file(WRITE "${join_file}" "subdirs(\"${directory}\")\n")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}/tests" APPEND PROPERTY TEST_INCLUDE_FILES "${join_file}")
endfunction()

function(add_native_blackbox_suite)
  cmake_parse_arguments(PARSE_ARGV 0 suite "" "PREFIX" "RUNNER;ARGUMENTS;PROPERTIES")
  set(native_suite "${PROJECT_BINARY_DIR}/native-suite")
  string(REPLACE ";" "|" runner "${suite_RUNNER}")
  string(REPLACE ";" "|" arguments "${suite_ARGUMENTS}")
  string(REPLACE ";" "|" properties "${suite_PROPERTIES}")
  ExternalProject_Add(post_step_fixture_native_suite
    SOURCE_DIR "${PROJECT_SOURCE_DIR}/tests/native_suite"
    BINARY_DIR "${native_suite}"
    LIST_SEPARATOR |
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
               "-DPOST_STEP_FIXTURE_UNDER_TEST=${POST_STEP_FIXTURE_UNDER_TEST}"
               "-DPOST_STEP_FIXTURE_RUNNER=${runner}"
               "-DPOST_STEP_FIXTURE_SUITE_PREFIX=${suite_PREFIX}"
               "-DPOST_STEP_FIXTURE_SUITE_ARGUMENTS=${arguments}"
               "-DPOST_STEP_FIXTURE_SUITE_PROPERTIES=${properties}"
               "-DPOST_STEP_FIXTURE_WARNINGS_AS_ERRORS=${POST_STEP_FIXTURE_WARNINGS_AS_ERRORS}"
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    DEPENDS post_step_fixture)
  join_tests_of(native_suite "${native_suite}")
endfunction()
