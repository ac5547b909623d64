# Cross-builds for Windows with Debian's mingw-w64 GCC.
# POST_STEP_FIXTURE_MINGW_THREADS picks the thread model: win32 (the default) links no thread
# library, as the program starts no threads; posix gives the std::mutex that GoogleTest needs,
# so the builds of the Windows tests use it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
if(NOT POST_STEP_FIXTURE_MINGW_THREADS)
  set(POST_STEP_FIXTURE_MINGW_THREADS win32)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES POST_STEP_FIXTURE_MINGW_THREADS)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-${POST_STEP_FIXTURE_MINGW_THREADS})
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-${POST_STEP_FIXTURE_MINGW_THREADS})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
