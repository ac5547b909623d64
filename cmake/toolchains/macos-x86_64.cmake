# Cross-builds for macOS on Intel processors with zig (cmake/toolchains/zig.cmake). This
# machine runs none of it: the build proves that the sources compile and link for macOS.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(zig_target x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
# Installing rewrites the executable's load commands, with LLVM's copy of Apple's tool.
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-14 llvm-install-name-tool REQUIRED)
