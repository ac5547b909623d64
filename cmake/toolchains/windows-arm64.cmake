# Cross-builds for Windows on ARM64 with zig (cmake/toolchains/zig.cmake) and its mingw-w64
# headers and libraries. This machine's Wine runs x86 code only: with
# POST_STEP_FIXTURE_WINE_ARM64 the build runs its programs under arm64 Wine instead, in an
# arm64 Debian root (cmake/wine_arm64.cmake), where this machine can.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)  # as Windows itself names the processor
set(zig_target aarch64-windows-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
# The version resource and the manifest, compiled by LLVM's windres against zig's headers.
find_program(CMAKE_RC_COMPILER NAMES llvm-windres-14 llvm-windres REQUIRED)
cmake_path(GET POST_STEP_FIXTURE_ZIG PARENT_PATH zig_directory)
set(CMAKE_RC_FLAGS_INIT "--target=aarch64-w64-mingw32 -I${zig_directory}/lib/libc/include/any-windows-any")
