# Unit tests of the logic, and the black-box suite that spawns the built executable.
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(post_step_fixture_host STATIC src/testing/child_process.cpp)
target_include_directories(post_step_fixture_host PUBLIC src)
target_link_libraries(post_step_fixture_host PUBLIC GTest::gtest)

add_executable(post_step_fixture_unit_tests src/utf8_test.cpp src/seam_record_test.cpp)
target_link_libraries(post_step_fixture_unit_tests PRIVATE
  post_step_fixture_core post_step_fixture_host GTest::gtest_main)
gtest_discover_tests(post_step_fixture_unit_tests TEST_PREFIX "unit." NO_PRETTY_VALUES)

add_executable(post_step_fixture_blackbox_tests
  src/post_step_fixture_test.cpp src/testing/test_main.cpp)
target_link_libraries(post_step_fixture_blackbox_tests PRIVATE post_step_fixture_host)
add_dependencies(post_step_fixture_blackbox_tests post_step_fixture)

# The suite can be pointed at another build of the program and run through an emulator.
set(POST_STEP_FIXTURE_UNDER_TEST "$<TARGET_FILE:post_step_fixture>" CACHE STRING
    "The executable the black-box suite runs")
set(POST_STEP_FIXTURE_RUNNER "" CACHE STRING
    "Command (a CMake list) the black-box suite runs the executable through")
set(runner_arguments "")
foreach(word IN LISTS POST_STEP_FIXTURE_RUNNER)
  list(APPEND runner_arguments "--runner=${word}")
endforeach()
gtest_discover_tests(post_step_fixture_blackbox_tests TEST_PREFIX "blackbox." NO_PRETTY_VALUES
  EXTRA_ARGS "--executable=${POST_STEP_FIXTURE_UNDER_TEST}" ${runner_arguments})
