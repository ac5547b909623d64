# Cross-builds for 32-bit x86 Linux with Debian's g++-i686-linux-gnu. An x86-64 Linux kernel
# runs the result itself, so the tests need no emulator.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(debian_cross_loader ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
set(POST_STEP_FIXTURE_RUNS_ON_BUILD_HOST ON)
