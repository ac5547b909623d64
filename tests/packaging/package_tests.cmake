# The packaging tests: the executable, the release archive and the Debian package as built,
# and a host project that finds the installed package or adds the sources.

# Statically linked, the executable needs no shared library at all.
if(POST_STEP_FIXTURE_STATIC AND NOT CMAKE_OBJDUMP)
  add_skipped_test(package.static "no objdump for this tool chain, to list the executable's imports with")
elseif(POST_STEP_FIXTURE_STATIC)
  add_test(NAME package.static
    COMMAND ${CMAKE_COMMAND} "-DOBJDUMP=${CMAKE_OBJDUMP}" "-DEXECUTABLE=$<TARGET_FILE:post_step_fixture>"
            "-DALLOWED=" -P "${CMAKE_CURRENT_LIST_DIR}/check_imports.cmake")
endif()

# The release archive and the Debian package, each named with the architecture built for and
# holding the README, the licence and the notices of the runtimes linked in.
if(APPLE)
  # macOS names its processors arm64 and x86_64, as the archive does.
  set(archive_system "macos-${CMAKE_SYSTEM_PROCESSOR}")
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" archive_system)
endif()
add_test(NAME package.archive
  COMMAND ${CMAKE_COMMAND} "-DCONFIG=${PROJECT_BINARY_DIR}/CPackConfig.cmake" "-DOUT=${PROJECT_BINARY_DIR}/archive-test"
          -DGENERATOR=TGZ "-DNAME=${PROJECT_NAME}-${PROJECT_VERSION}-${archive_system}.tar.gz"
          "-DEXPECT=bin/post_step_fixture;${installed_documents}"
          -P "${CMAKE_CURRENT_LIST_DIR}/check_archive.cmake")
set_tests_properties(package.archive PROPERTIES FIXTURES_SETUP archive)
find_program(DPKG_DEB_PROGRAM dpkg-deb)
if(POST_STEP_FIXTURE_DEBIAN_ARCHITECTURE AND NOT DPKG_DEB_PROGRAM)
  add_skipped_test(package.deb "dpkg-deb is not installed (Debian package dpkg)")
  add_skipped_test(package.lintian "dpkg-deb is not installed (Debian package dpkg), to make the package with")
elseif(POST_STEP_FIXTURE_DEBIAN_ARCHITECTURE)
  set(deb_architecture ${POST_STEP_FIXTURE_DEBIAN_ARCHITECTURE})
  list(TRANSFORM installed_documents PREPEND usr/ OUTPUT_VARIABLE deb_documents)
  add_test(NAME package.deb
    COMMAND ${CMAKE_COMMAND} "-DCONFIG=${PROJECT_BINARY_DIR}/CPackConfig.cmake" "-DOUT=${PROJECT_BINARY_DIR}/deb-test"
            -DGENERATOR=DEB "-DNAME=post-step-fixture_${PROJECT_VERSION}_${deb_architecture}.deb"
            "-DDPKG_DEB=${DPKG_DEB_PROGRAM}" "-DFIELDS=Package=post-step-fixture;Architecture=${deb_architecture}"
            "-DEXPECT=usr/bin/post_step_fixture;${deb_documents};usr/share/doc/post-step-fixture/copyright;usr/share/doc/post-step-fixture/changelog.gz;usr/lib/cmake/post_step_fixture/post_step_fixtureConfigVersion.cmake"
            -P "${CMAKE_CURRENT_LIST_DIR}/check_archive.cmake")
  set_tests_properties(package.deb PROPERTIES FIXTURES_SETUP deb)
  # Debian's own checks of a package: no errors (warnings, such as the missing manual page, are
  # no failure).
  find_program(LINTIAN_PROGRAM lintian)
  if(LINTIAN_PROGRAM)
    add_test(NAME package.lintian
      COMMAND ${LINTIAN_PROGRAM} --fail-on error
              "${PROJECT_BINARY_DIR}/deb-test/post-step-fixture_${PROJECT_VERSION}_${deb_architecture}.deb")
    set_tests_properties(package.lintian PROPERTIES FIXTURES_REQUIRED deb)
  else()
    add_skipped_test(package.lintian "lintian is not installed (Debian package lintian)")
  endif()
  # The release's SHA256SUMS over what this build releases.
  add_test(NAME package.checksums
    COMMAND ${CMAKE_COMMAND} "-DSCRIPT=${PROJECT_SOURCE_DIR}/scripts/checksums.sh" "-DOUT=${PROJECT_BINARY_DIR}/checksums-test"
            "-DFILES=${PROJECT_BINARY_DIR}/archive-test/${PROJECT_NAME}-${PROJECT_VERSION}-${archive_system}.tar.gz;${PROJECT_BINARY_DIR}/deb-test/post-step-fixture_${PROJECT_VERSION}_${deb_architecture}.deb"
            -P "${CMAKE_CURRENT_LIST_DIR}/check_checksums.cmake")
  set_tests_properties(package.checksums PROPERTIES FIXTURES_REQUIRED "deb;archive")
endif()

# A host project finds the installed package, or adds the sources, and runs the target. The
# one that finds it is a build for this machine, as a 64-bit host finding a 32-bit install is;
# the one that adds the sources is built for the same target as this build.
set(host_project "${PROJECT_SOURCE_DIR}/tests/host_project")
set(host_prefix "${PROJECT_BINARY_DIR}/host-install")
set(find_options "-DCMAKE_PREFIX_PATH=${host_prefix}")
set(subdirectory_options "-DFIXTURE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  string(REPLACE ";" "\\;" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  list(APPEND find_options "-DCMAKE_CROSSCOMPILING_EMULATOR=${emulator}")
endif()
if(CMAKE_TOOLCHAIN_FILE)
  list(APPEND subdirectory_options "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
endif()
add_test(NAME package.install
  COMMAND ${CMAKE_COMMAND} --install "${PROJECT_BINARY_DIR}" --prefix "${host_prefix}")
set_tests_properties(package.install PROPERTIES FIXTURES_SETUP installed)
add_test(NAME package.find_package
  COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test "${host_project}" "${PROJECT_BINARY_DIR}/host-find"
          --build-generator "${CMAKE_GENERATOR}" --build-options ${find_options}
          --test-command ${CMAKE_CTEST_COMMAND} --output-on-failure)
set_tests_properties(package.find_package PROPERTIES FIXTURES_REQUIRED installed)
add_test(NAME package.add_subdirectory
  COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test "${host_project}" "${PROJECT_BINARY_DIR}/host-subdirectory"
          --build-generator "${CMAKE_GENERATOR}" --build-options ${subdirectory_options}
          --test-command ${CMAKE_CTEST_COMMAND} --output-on-failure)
