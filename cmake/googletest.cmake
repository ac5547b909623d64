# GoogleTest for the tests: the installed one in a native build; in a cross build, or wherever
# the installed one was built for another standard library (libc++), built from its sources
# with this build's compiler.
if(POST_STEP_FIXTURE_GOOGLETEST_FROM_SOURCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${POST_STEP_FIXTURE_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 sees an overlapping copy in GoogleTest's own string code that cannot happen.
    target_compile_options(gtest PRIVATE -Wno-restrict)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
