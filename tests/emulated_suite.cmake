# A cross build whose program runs under CMAKE_CROSSCOMPILING_EMULATOR: the black-box suite
# is built for this machine (tests/native_suite, an external project), starts the program
# through the emulator, and its tests join this build's. So only the program is emulated:
# the host that starts it has real threads, forks and resource limits, where under qemu-user
# a threaded host's forks can hang and the limits it sets on address space and stack are
# accepted and dropped.
include(ExternalProject)
set(native_suite "${PROJECT_BINARY_DIR}/native-suite")
string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
ExternalProject_Add(post_step_fixture_native_suite
  SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/native_suite"
  BINARY_DIR "${native_suite}"
  LIST_SEPARATOR |
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
             "-DPOST_STEP_FIXTURE_UNDER_TEST=${POST_STEP_FIXTURE_UNDER_TEST}"
             "-DPOST_STEP_FIXTURE_RUNNER=${emulator}"
             "-DPOST_STEP_FIXTURE_WARNINGS_AS_ERRORS=${POST_STEP_FIXTURE_WARNINGS_AS_ERRORS}"
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  DEPENDS post_step_fixture)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${native_suite}/CTestTestfile.cmake")
