# Runs the Windows build under Wine: one wineserver kept alive for the whole run, in a
# private prefix, so that each start costs tens of milliseconds instead of seconds.
find_program(WINE_PROGRAM wine REQUIRED)
find_program(SCRIPT_PROGRAM script REQUIRED)

set(wine_prefix "${CMAKE_BINARY_DIR}/wineprefix")
# Without a UTF-8 locale Wine mangles non-ASCII environment values on their way in.
set(wine_command env "WINEPREFIX=${wine_prefix}" WINEDEBUG=-all LANG=C.UTF-8 "${WINE_PROGRAM}")

add_test(NAME windows.wine.start COMMAND sh "${CMAKE_SOURCE_DIR}/cmake/wine-server.sh" start "${wine_prefix}")
add_test(NAME windows.wine.stop COMMAND sh "${CMAKE_SOURCE_DIR}/cmake/wine-server.sh" stop "${wine_prefix}")
set_tests_properties(windows.wine.start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(windows.wine.stop PROPERTIES FIXTURES_CLEANUP wine)

# The Windows-only tests are built beside the executable under test.
cmake_path(GET POST_STEP_FIXTURE_UNDER_TEST PARENT_PATH windows_build)
set(windows_tests "${windows_build}/post_step_fixture_windows_tests.exe")
add_test(NAME windows.platform COMMAND ${wine_command} "${windows_tests}" --gtest_color=no)
# A pseudo-terminal gives Wine a real console, which the console tests need.
list(JOIN wine_command " " wine_words)
add_test(NAME windows.console
  COMMAND sh -c "exec '${SCRIPT_PROGRAM}' -qec \"${wine_words} '${windows_tests}' --gtest_filter=WindowsConsole.* --gtest_color=no\" /dev/null </dev/null")
set_tests_properties(windows.platform windows.console PROPERTIES FIXTURES_REQUIRED wine)

# Self-contained: nothing but the system's own DLLs.
find_program(MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME windows.self_contained
  COMMAND ${CMAKE_COMMAND} "-DOBJDUMP=${MINGW_OBJDUMP}" "-DEXECUTABLE=${POST_STEP_FIXTURE_UNDER_TEST}"
          "-DALLOWED=KERNEL32.dll;msvcrt.dll" -P "${CMAKE_SOURCE_DIR}/cmake/check_imports.cmake")

add_test(NAME windows.archive
  COMMAND ${CMAKE_COMMAND} "-DCONFIG=${windows_build}/CPackConfig.cmake" "-DOUT=${CMAKE_BINARY_DIR}/archive-test"
          "-DEXPECT=bin/post_step_fixture.exe;share/doc/post_step_fixture/README.md"
          -P "${CMAKE_SOURCE_DIR}/cmake/check_archive.cmake")
