# Cross-builds for 64-bit RISC-V Linux with Debian's g++-riscv64-linux-gnu.
# Whatever runs what is built here (the tests, a host project's tests) goes through qemu-user.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(debian_cross_loader ld-linux-riscv64-lp64d.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
find_program(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64-static REQUIRED)
