# Cross-builds for Windows with clang for the mingw-w64 target, on mingw-w64's headers and
# libraries, the second Windows compiler the sources are built with.
# POST_STEP_FIXTURE_MINGW_THREADS picks the thread model of the C++ library, as with GCC:
# win32 (the default) for the program, posix for the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
if(NOT POST_STEP_FIXTURE_MINGW_THREADS)
  set(POST_STEP_FIXTURE_MINGW_THREADS win32)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES POST_STEP_FIXTURE_MINGW_THREADS)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_RC_COMPILER ${triple}-windres)

# Debian names mingw-w64's GCC directories after the thread model (for example 12-win32),
# which clang does not look for: its C++ library is named here.
file(GLOB gcc_directories /usr/lib/gcc/${triple}/*-${POST_STEP_FIXTURE_MINGW_THREADS})
list(SORT gcc_directories COMPARE NATURAL)
list(POP_BACK gcc_directories gcc_directory)
if(NOT gcc_directory)
  message(FATAL_ERROR "no /usr/lib/gcc/${triple}/*-${POST_STEP_FIXTURE_MINGW_THREADS}: install g++-mingw-w64-x86-64")
endif()
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${gcc_directory}/include/c++ ${gcc_directory}/include/c++/${triple} ${gcc_directory}/include/c++/backward)
# LLVM's linker too, so that the whole build is LLVM's but for the libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${gcc_directory}")
if(POST_STEP_FIXTURE_MINGW_THREADS STREQUAL "posix")
  # The posix C++ library needs the thread library, which clang links only when asked.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -pthread")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
