# post_step_fixture_blackbox_tests: the black-box suite and the harness that spawns the
# program, built for whichever machine runs them; the harness's shared part, and the half
# of the system it runs on.
if(WIN32)
  set(harness_system ${CMAKE_CURRENT_LIST_DIR}/child_process_windows.cpp)
else()
  set(harness_system ${CMAKE_CURRENT_LIST_DIR}/child_process_posix.cpp)
endif()
add_library(post_step_fixture_host STATIC ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp ${harness_system})
target_include_directories(post_step_fixture_host PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(post_step_fixture_host PUBLIC GTest::gtest PRIVATE post_step_fixture_warnings)

add_executable(post_step_fixture_blackbox_tests
  ${CMAKE_CURRENT_LIST_DIR}/blackbox_test.cpp ${CMAKE_CURRENT_LIST_DIR}/blackbox_main.cpp)
target_link_libraries(post_step_fixture_blackbox_tests PRIVATE post_step_fixture_host post_step_fixture_warnings)
if(WIN32)
  if(MSVC)
    # The test's texts are UTF-8, as the harness hands them on.
    target_compile_options(post_step_fixture_host PUBLIC /utf-8)
  else()
    target_link_options(post_step_fixture_blackbox_tests PRIVATE -static)
  endif()
endif()
