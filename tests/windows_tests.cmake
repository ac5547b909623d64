# Windows: the host tests (a Windows host starting the program through CreateProcessW, and a
# real console) and checks of what was built. A build made elsewhere runs them under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR, tests/wine-run.sh), where one wineserver serves the run.
string(REPLACE "/" "\\" program_for_windows "${POST_STEP_FIXTURE_UNDER_TEST}")
if(CMAKE_CROSSCOMPILING)
  # Under Wine the host's file system is drive Z:.
  string(PREPEND program_for_windows "Z:")
endif()
set(wine_run ${POST_STEP_FIXTURE_WINE_RUN})

# Under Wine: the wineserver that serves a whole test run, which a fixture starts and stops,
# and the black-box suite that a Linux host runs through Wine (windows.blackbox.), whose
# harness starts the program itself, with its streams as they are. The build that the tests
# are run from has them; tests built apart join it (POST_STEP_FIXTURE_TESTS_JOINED).
function(add_wine_run_tests)
  if(NOT POST_STEP_FIXTURE_WINE_RUN OR POST_STEP_FIXTURE_TESTS_JOINED)
    return()
  endif()
  add_test(NAME windows.wine.start COMMAND ${wine_run} start)
  add_test(NAME windows.wine.stop COMMAND ${wine_run} stop)
  set_tests_properties(windows.wine.start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(windows.wine.stop PROPERTIES FIXTURES_CLEANUP wine)
  add_native_blackbox_suite(PREFIX "windows.blackbox." RUNNER ${wine_run} exec ARGUMENTS --windows
                            PROPERTIES FIXTURES_REQUIRED wine ${POST_STEP_FIXTURE_WINE_SUITE_PROPERTIES})
endfunction()

if(NOT POST_STEP_FIXTURE_TESTS_APART)
  # The black-box suite with its harness built for Windows, a Windows host of the program's:
  # natively with MSVC, or under Wine (CMAKE_CROSSCOMPILING_EMULATOR), beside the suite that a
  # Linux host runs there through Wine (windows.blackbox.). The host tests use the same harness.
  include(${CMAKE_CURRENT_SOURCE_DIR}/blackbox_suite.cmake)
  add_dependencies(post_step_fixture_blackbox_tests post_step_fixture)
  add_executable(post_step_fixture_windows_host_tests windows_host_test.cpp)
  target_link_libraries(post_step_fixture_windows_host_tests PRIVATE post_step_fixture_host version
                        post_step_fixture_warnings)
  target_compile_definitions(post_step_fixture_windows_host_tests PRIVATE
    "PROGRAM_VERSION=\"${post_step_fixture_VERSION}\"")
  if(NOT MSVC)
    target_link_options(post_step_fixture_windows_host_tests PRIVATE -static)
  endif()
  if(POST_STEP_FIXTURE_CAN_RUN_TARGET)
    gtest_discover_tests(post_step_fixture_blackbox_tests TEST_PREFIX "windows.native_blackbox." NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 120 EXTRA_ARGS "--executable=${program_for_windows}" --windows --gtest_color=no
      PROPERTIES ${POST_STEP_FIXTURE_EMULATED_TEST_PROPERTIES})
    gtest_discover_tests(post_step_fixture_windows_host_tests TEST_PREFIX "windows.host." DISCOVERY_TIMEOUT 120
      EXTRA_ARGS "--executable=${program_for_windows}" --gtest_color=no
      PROPERTIES ${POST_STEP_FIXTURE_EMULATED_TEST_PROPERTIES})
    if(POST_STEP_FIXTURE_WINE_RUN)
      # The whole set once more on a pseudo-terminal, where the console cases, which skip
      # without a console, have one and must find it.
      add_test(NAME windows.console
        COMMAND ${wine_run} console "$<TARGET_FILE:post_step_fixture_windows_host_tests>"
                "--executable=${program_for_windows}" --require-console --gtest_color=no)
      if(POST_STEP_FIXTURE_EMULATED_TEST_PROPERTIES)
        set_tests_properties(windows.console PROPERTIES ${POST_STEP_FIXTURE_EMULATED_TEST_PROPERTIES})
      endif()
    endif()
  endif()
  add_wine_run_tests()
  return()
endif()

# The shipped mingw-w64 program links no thread library (win32 thread model), and GoogleTest
# needs one: its tests are built apart, in the posix model, by this same project.
set(windows_tests "${PROJECT_BINARY_DIR}/windows-tests")
ExternalProject_Add(post_step_fixture_windows_tests
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${windows_tests}"
  LIST_SEPARATOR |
  CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
             "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
             -DPOST_STEP_FIXTURE_MINGW_THREADS=posix
             -DPOST_STEP_FIXTURE_INSTALL=OFF
             "-DPOST_STEP_FIXTURE_UNDER_TEST=${POST_STEP_FIXTURE_UNDER_TEST}"
             "-DPOST_STEP_FIXTURE_WINE_PREFIX=${POST_STEP_FIXTURE_WINE_PREFIX}"
             -DPOST_STEP_FIXTURE_TESTS_JOINED=ON
             "-DPOST_STEP_FIXTURE_WARNINGS_AS_ERRORS=${POST_STEP_FIXTURE_WARNINGS_AS_ERRORS}"
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  DEPENDS post_step_fixture)

# What was built, whether or not it can run here: nothing but the system's own DLLs, no
# thread library linked in, and the release archive.
find_program(MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
find_program(MINGW_NM x86_64-w64-mingw32-nm REQUIRED)
set(checks "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
add_test(NAME windows.self_contained
  COMMAND ${CMAKE_COMMAND} "-DOBJDUMP=${MINGW_OBJDUMP}" "-DEXECUTABLE=$<TARGET_FILE:post_step_fixture>"
          "-DALLOWED=KERNEL32.dll;msvcrt.dll" -P "${checks}/check_imports.cmake")
add_test(NAME windows.no_thread_library
  COMMAND ${CMAKE_COMMAND} "-DNM=${MINGW_NM}" "-DEXECUTABLE=$<TARGET_FILE:post_step_fixture>"
          -P "${checks}/check_no_thread_library.cmake")
add_test(NAME windows.archive
  COMMAND ${CMAKE_COMMAND} "-DCONFIG=${PROJECT_BINARY_DIR}/CPackConfig.cmake" "-DOUT=${PROJECT_BINARY_DIR}/archive-test"
          "-DEXPECT=bin/post_step_fixture.exe;${installed_documents}"
          -P "${checks}/check_archive.cmake")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()
join_tests_of(windows_tests "${windows_tests}")
add_wine_run_tests()
