# Unit tests of the logic, and the black-box suite that spawns the built executable.
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(post_step_fixture_host STATIC src/testing/child_process.cpp)
target_include_directories(post_step_fixture_host PUBLIC src)
target_link_libraries(post_step_fixture_host PUBLIC GTest::gtest)

add_executable(post_step_fixture_unit_tests src/utf8_test.cpp src/utf16_test.cpp src/seam_record_test.cpp)
target_link_libraries(post_step_fixture_unit_tests PRIVATE
  post_step_fixture_core post_step_fixture_host GTest::gtest_main)
gtest_discover_tests(post_step_fixture_unit_tests TEST_PREFIX "unit." NO_PRETTY_VALUES)

add_executable(post_step_fixture_blackbox_tests
  src/post_step_fixture_test.cpp src/testing/test_main.cpp)
target_link_libraries(post_step_fixture_blackbox_tests PRIVATE post_step_fixture_host)
add_dependencies(post_step_fixture_blackbox_tests post_step_fixture)

# The suite can be pointed at another build of the program, run through an emulator.
set(POST_STEP_FIXTURE_UNDER_TEST "$<TARGET_FILE:post_step_fixture>" CACHE STRING
    "The executable the black-box suite runs")
set(POST_STEP_FIXTURE_RUNNER "" CACHE STRING
    "Command (a CMake list) the black-box suite runs the executable through")
option(POST_STEP_FIXTURE_UNDER_WINE
       "The executable under test is a Windows build, to be run under Wine" OFF)

set(suite_name "blackbox")
set(suite_arguments "--executable=${POST_STEP_FIXTURE_UNDER_TEST}")
set(suite_properties "")
set(runner ${POST_STEP_FIXTURE_RUNNER})
if(POST_STEP_FIXTURE_UNDER_WINE)
  include(cmake/wine.cmake)
  set(suite_name "windows.blackbox")
  list(APPEND suite_arguments "--windows")
  set(suite_properties PROPERTIES FIXTURES_REQUIRED wine)
  set(runner ${wine_command})
endif()
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=address")
  list(APPEND suite_arguments "--sanitized")
endif()
foreach(word IN LISTS runner)
  list(APPEND suite_arguments "--runner=${word}")
endforeach()
gtest_discover_tests(post_step_fixture_blackbox_tests TEST_PREFIX "${suite_name}." NO_PRETTY_VALUES
  EXTRA_ARGS ${suite_arguments} ${suite_properties})

# Statically linked, the executable needs no shared library at all.
find_program(OBJDUMP_PROGRAM objdump)
if(POST_STEP_FIXTURE_STATIC AND OBJDUMP_PROGRAM AND NOT POST_STEP_FIXTURE_UNDER_WINE)
  add_test(NAME package.static
    COMMAND ${CMAKE_COMMAND} "-DOBJDUMP=${OBJDUMP_PROGRAM}" "-DEXECUTABLE=$<TARGET_FILE:post_step_fixture>"
            "-DALLOWED=" -P "${CMAKE_SOURCE_DIR}/cmake/check_imports.cmake")
endif()

add_test(NAME package.archive
  COMMAND ${CMAKE_COMMAND} "-DCONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake" "-DOUT=${CMAKE_BINARY_DIR}/archive-test"
          "-DEXPECT=bin/post_step_fixture;share/doc/post_step_fixture/README.md"
          -P "${CMAKE_SOURCE_DIR}/cmake/check_archive.cmake")

# A host project finds the installed package, or adds the sources, and runs the target.
set(host_project "${CMAKE_SOURCE_DIR}/src/testing/host_project")
set(host_prefix "${CMAKE_BINARY_DIR}/host-install")
add_test(NAME package.install
  COMMAND ${CMAKE_COMMAND} --install "${CMAKE_BINARY_DIR}" --prefix "${host_prefix}")
set_tests_properties(package.install PROPERTIES FIXTURES_SETUP installed)
add_test(NAME package.find_package
  COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test "${host_project}" "${CMAKE_BINARY_DIR}/host-find"
          --build-generator "${CMAKE_GENERATOR}" --build-options "-DCMAKE_PREFIX_PATH=${host_prefix}"
          --test-command ${CMAKE_CTEST_COMMAND} --output-on-failure)
set_tests_properties(package.find_package PROPERTIES FIXTURES_REQUIRED installed)
add_test(NAME package.add_subdirectory
  COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test "${host_project}" "${CMAKE_BINARY_DIR}/host-subdirectory"
          --build-generator "${CMAKE_GENERATOR}" --build-options "-DFIXTURE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          --test-command ${CMAKE_CTEST_COMMAND} --output-on-failure)

# A few runs under valgrind's memcheck: no errors, no leaks. Memcheck watches the heap only
# of a dynamically linked program, so these runs use one built that way.
option(POST_STEP_FIXTURE_MEMCHECK "Run some of the suite under valgrind (not with sanitizers)" ON)
find_program(VALGRIND_PROGRAM valgrind)
if(POST_STEP_FIXTURE_MEMCHECK AND VALGRIND_PROGRAM AND NOT POST_STEP_FIXTURE_UNDER_WINE)
  add_executable(post_step_fixture_memcheck src/post_step_fixture.cpp)
  target_link_libraries(post_step_fixture_memcheck PRIVATE post_step_fixture_core)
  add_test(NAME memcheck.blackbox
    COMMAND post_step_fixture_blackbox_tests "--executable=$<TARGET_FILE:post_step_fixture_memcheck>"
            "--runner=${VALGRIND_PROGRAM}" --runner=--quiet --runner=--leak-check=full
            --runner=--show-leak-kinds=all --runner=--errors-for-leak-kinds=all --runner=--error-exitcode=99
            "--gtest_filter=Modes/Outcome.*:Inputs/SeamTrim.*:Seam.RecordsLargeInputExactly:Seam.PathThatCannotBeOpenedLeavesTheOutcomeAlone:Streams/FailedPrinting.*gone_reader")
endif()
