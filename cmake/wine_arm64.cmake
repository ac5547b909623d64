# A Windows on ARM64 build runs what it builds under Debian's arm64 Wine, inside an arm64
# Debian root made once per machine (tests/wine-arm64.sh), where this machine can: an x86-64
# or arm64 one, as root, with user namespaces that mount their own binfmt_misc, and with the
# root already made or a Debian mirror to make it from. Elsewhere the build stays built and
# checked (tests/built_only.cmake) and says why, at configure time and in the file not_run,
# which scripts/test.sh shows after the tests.
set(wine_arm64 sh "${PROJECT_SOURCE_DIR}/tests/wine-arm64.sh" "${PROJECT_BINARY_DIR}" "${POST_STEP_FIXTURE_WINE_PREFIX}")
execute_process(COMMAND ${wine_arm64} check RESULT_VARIABLE cannot_run OUTPUT_VARIABLE why
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(cannot_run)
  set(why "built and checked, not run: ${why}")
  message(NOTICE "post_step_fixture for Windows ARM64: ${why}")
  file(WRITE "${PROJECT_BINARY_DIR}/not_run" "${why}\n")
  return()
endif()
file(REMOVE "${PROJECT_BINARY_DIR}/not_run")
set(POST_STEP_FIXTURE_WINE_RUN ${wine_arm64})
# The black-box suite's files where the programs inside the root see them too.
set(POST_STEP_FIXTURE_WINE_SUITE_PROPERTIES ENVIRONMENT "TMPDIR=${PROJECT_BINARY_DIR}/scratch")
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/scratch")
