# Cross-builds for macOS on Intel processors with zig (cmake/toolchains/zig.cmake). This
# machine runs none of it: the build proves that the sources compile and link for macOS.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# macOS 11 is the oldest the arm64 and x86-64 builds run on (zig's own default is 11.7), as the
# hosted macOS jobs build for and the Python wheels' macosx_11_0 tags say.
set(zig_target x86_64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
# Installing rewrites the executable's load commands, with LLVM's copy of Apple's tool.
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-14 llvm-install-name-tool REQUIRED)
