# post_step_fixture_blackbox_tests: the black-box suite and the harness that spawns the
# program, built for whichever machine runs them.
add_library(post_step_fixture_host STATIC ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp)
target_include_directories(post_step_fixture_host PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(post_step_fixture_host PUBLIC GTest::gtest PRIVATE post_step_fixture_warnings)

add_executable(post_step_fixture_blackbox_tests
  ${CMAKE_CURRENT_LIST_DIR}/blackbox_test.cpp ${CMAKE_CURRENT_LIST_DIR}/blackbox_main.cpp)
target_link_libraries(post_step_fixture_blackbox_tests PRIVATE post_step_fixture_host post_step_fixture_warnings)
