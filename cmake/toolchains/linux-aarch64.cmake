# Cross-builds for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.
# Whatever runs what is built here (the tests, a host project's tests) goes through qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(debian_cross_loader ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
find_program(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static REQUIRED)
