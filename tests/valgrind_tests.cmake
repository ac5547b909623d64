# The cases marked for it (MEMCHECK_TOO in blackbox_test.cpp) once more under valgrind's
# memcheck: no errors, no leaks; and in a Linux build, the calls the platform layer makes,
# traced by valgrind. Memcheck watches the heap only of a dynamically linked program, so these
# runs use one built that way, for this machine. Where they cannot run, they are skipped.
set(valgrind_tests memcheck.blackbox)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND valgrind_tests platform.linux_calls)
endif()
find_program(VALGRIND_PROGRAM valgrind)
if(POST_STEP_FIXTURE_SANITIZED)
  set(valgrind_skip "valgrind cannot run a program built with sanitizers")
elseif(NOT POST_STEP_FIXTURE_MEMCHECK)
  return()
elseif(NOT VALGRIND_PROGRAM)
  set(valgrind_skip "valgrind is not installed (Debian package valgrind)")
elseif(CMAKE_CROSSCOMPILING)
  set(valgrind_skip "valgrind runs a dynamically linked build for this machine, and this build is for ${CMAKE_SYSTEM_PROCESSOR}")
else()
  set(valgrind_skip "")
endif()
if(valgrind_skip)
  foreach(test IN LISTS valgrind_tests)
    add_skipped_test(${test} "${valgrind_skip}")
  endforeach()
  return()
endif()

add_executable(post_step_fixture_memcheck ${PROJECT_SOURCE_DIR}/src/post_step_fixture.cpp)
target_link_libraries(post_step_fixture_memcheck PRIVATE post_step_fixture_core post_step_fixture_warnings)
add_test(NAME memcheck.blackbox
  COMMAND post_step_fixture_blackbox_tests --memcheck "--executable=$<TARGET_FILE:post_step_fixture_memcheck>"
          "--runner=${VALGRIND_PROGRAM}" --runner=--quiet --runner=--leak-check=full
          --runner=--show-leak-kinds=all --runner=--errors-for-leak-kinds=all --runner=--error-exitcode=99)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_test(NAME platform.linux_calls
    COMMAND ${CMAKE_COMMAND} "-DVALGRIND=${VALGRIND_PROGRAM}" "-DPROGRAM=$<TARGET_FILE:post_step_fixture_memcheck>"
            "-DINPUT=${PROJECT_BINARY_DIR}/linux-calls-input" "-DPORTABLE=${POST_STEP_FIXTURE_PORTABLE_POSIX}"
            -P "${CMAKE_CURRENT_LIST_DIR}/linux_calls.cmake")
endif()
