# With zig as the compiler: ask only the compiler to say how it links, not the linker, which
# knows no -v (CMake's rules for Apple's clang pass -Wl,-v as well).
foreach(lang C CXX)
  set(CMAKE_${lang}_VERBOSE_FLAG "-v")
endforeach()
