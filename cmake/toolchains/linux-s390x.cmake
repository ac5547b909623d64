# Cross-builds for 64-bit IBM Z Linux (big-endian) with Debian's g++-s390x-linux-gnu.
# Whatever runs what is built here (the tests, a host project's tests) goes through qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(debian_cross_loader ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
find_program(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static REQUIRED)
