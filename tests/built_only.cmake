# A build for a system this machine cannot run as it is (its toolchain file sets
# POST_STEP_FIXTURE_BUILT_ONLY): its tests check what was built, each executable's format and
# processor, the libraries the program needs, the Windows resources and the release archive,
# beside the runs of its programs where the build has a way to run them here (Windows on
# ARM64 under arm64 Wine, cmake/wine_arm64.cmake).
# Where it cannot, the suites it builds are reported skipped, with the reason.
find_program(FILE_PROGRAM file REQUIRED)

# Per target: the format `file` says each executable has, how its imports are listed, the
# libraries the program may need, and the name of its release archive.
set(archive_prefix "${PROJECT_NAME}-${PROJECT_VERSION}")
if(APPLE AND CMAKE_SYSTEM_PROCESSOR STREQUAL "arm64")
  set(system "macOS")
  set(format "Mach-O 64-bit arm64 executable")
  set(archive "${archive_prefix}-macos-arm64.tar.gz")
elseif(APPLE AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(system "macOS")
  set(format "Mach-O 64-bit x86_64 executable")
  set(archive "${archive_prefix}-macos-x86_64.tar.gz")
elseif(WIN32 AND CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
  set(system "Windows on ARM64")
  set(format "PE32\\+ executable \\(console\\) Aarch64")
  set(archive "${archive_prefix}-windows-arm64.zip")
else()
  message(FATAL_ERROR "no checks for what is built for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
endif()
if(APPLE)
  # Only the system's own library: macOS has no other that every machine holds.
  find_program(LLVM_OTOOL NAMES llvm-otool-14 llvm-otool REQUIRED)
  set(list_imports "-DOTOOL=${LLVM_OTOOL}")
  set(system_libraries /usr/lib/libSystem.B.dylib)
  set(program_file bin/post_step_fixture)
else()
  find_program(LLVM_OBJDUMP NAMES llvm-objdump-14 llvm-objdump REQUIRED)
  set(list_imports "-DOBJDUMP=${LLVM_OBJDUMP}")
  set(system_libraries KERNEL32.dll msvcrt.dll)
  set(program_file bin/post_step_fixture.exe)
endif()
if(NOT POST_STEP_FIXTURE_CAN_RUN_TARGET)
  message(NOTICE "post_step_fixture for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}: built and checked, "
                 "not run (this machine cannot run it)")
endif()

# Each suite built: its executable, and the name its tests would run under.
set(executables post_step_fixture)
if(POST_STEP_FIXTURE_TESTS)
  if(WIN32)
    set(suites post_step_fixture_unit_tests=windows.unit post_step_fixture_windows_host_tests=windows.host
               post_step_fixture_blackbox_tests=windows.native_blackbox)
  else()
    set(suites post_step_fixture_unit_tests=unit post_step_fixture_blackbox_tests=blackbox)
  endif()
  foreach(suite IN LISTS suites)
    string(REGEX MATCH "^[^=]+" executable "${suite}")
    string(REGEX REPLACE "^[^=]+=" "" name "${suite}")
    list(APPEND executables ${executable})
    if(NOT POST_STEP_FIXTURE_CAN_RUN_TARGET)
      add_skipped_test(${name} "this machine cannot run ${system} programs; ${executable} is built and checked only")
    endif()
  endforeach()
endif()
foreach(executable IN LISTS executables)
  add_test(NAME built_only.format.${executable} COMMAND ${FILE_PROGRAM} -b $<TARGET_FILE:${executable}>)
  set_tests_properties(built_only.format.${executable} PROPERTIES PASS_REGULAR_EXPRESSION "^${format}")
endforeach()

add_test(NAME built_only.system_libraries
  COMMAND ${CMAKE_COMMAND} ${list_imports} "-DEXECUTABLE=$<TARGET_FILE:post_step_fixture>"
          "-DALLOWED=${system_libraries}" -P "${PROJECT_SOURCE_DIR}/tests/packaging/check_imports.cmake")

if(WIN32)
  # The version resource and the manifest, as the Wine lanes check them in the x86-64 program.
  # (zig's linker writes no symbol table, so no check for a thread library here: zig has none
  # for mingw-w64 to link in.)
  find_program(LLVM_READOBJ NAMES llvm-readobj-14 llvm-readobj REQUIRED)
  foreach(resource IN ITEMS VERSIONINFO MANIFEST)
    add_test(NAME built_only.resource.${resource} COMMAND ${LLVM_READOBJ} --coff-resources $<TARGET_FILE:post_step_fixture>)
    set_tests_properties(built_only.resource.${resource} PROPERTIES PASS_REGULAR_EXPRESSION "Type: ${resource} ")
  endforeach()
endif()

if(POST_STEP_FIXTURE_INSTALL)
  add_test(NAME built_only.archive
    COMMAND ${CMAKE_COMMAND} "-DCONFIG=${PROJECT_BINARY_DIR}/CPackConfig.cmake" "-DOUT=${PROJECT_BINARY_DIR}/archive-test"
            "-DNAME=${archive}" "-DEXPECT=${program_file};${installed_documents}"
            -P "${PROJECT_SOURCE_DIR}/tests/packaging/check_archive.cmake")
endif()
