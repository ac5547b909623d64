# Tests built for the target platform, run there or under an emulator by the host's suite.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${POST_STEP_FIXTURE_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)

if(WIN32)
  add_executable(post_step_fixture_windows_tests src/platform_windows_test.cpp)
  target_link_libraries(post_step_fixture_windows_tests PRIVATE post_step_fixture_core GTest::gtest_main)
  target_link_options(post_step_fixture_windows_tests PRIVATE -static)
  add_dependencies(post_step_fixture_windows_tests post_step_fixture)
endif()
