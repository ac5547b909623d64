# The Debian package: its control fields, and the files Debian's policy asks of a package
# (its copyright file and changelog, in the folder named after the package, and lintian's
# note that the executable is statically linked on purpose). Those files go into the .deb
# only: they are the debian component, which neither `cmake --install` nor an archive takes.
set(POST_STEP_FIXTURE_DEBIAN_MAINTAINER "post_step_fixture developers <post-step-fixture@users.noreply.github.com>"
    CACHE STRING "The Debian package's Maintainer field: a name and an address")
list(APPEND CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_NAME post-step-fixture)  # Debian names have no underscores
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${POST_STEP_FIXTURE_DEBIAN_ARCHITECTURE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${POST_STEP_FIXTURE_DEBIAN_MAINTAINER}")
# The synopsis (which Debian wants without an article), then the extended description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stand-in post-update step for host tools' tests")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "post_step_fixture stands in for a post-update step (a plugin
synchronisation) when a host tool's own test suite needs one. The host runs it
as a child process and chooses its outcome with POST_FIXTURE_MODE;
POST_FIXTURE_SEAM_OUT asks it to record what it received on standard input,
trimmed, in a file.")
# Statically linked: the package depends on nothing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")

set(debian_files "${PROJECT_BINARY_DIR}/debian")
set(debian_doc "share/doc/${CPACK_DEBIAN_PACKAGE_NAME}")
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence_text)
# Each line of a field's text indented by one space, and an empty line written as " .".
string(REGEX REPLACE "\n$" "" licence_text "${licence_text}")
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text " ${licence_text}")
# The runtimes linked in, whose notices are installed beside the licence.
set(runtime_comment "")
if(runtime_notices)
  set(runtime_comment "Comment: The executable carries parts of the runtimes whose notices are installed
 beside its LICENSE in /usr/share/doc/post_step_fixture/ (licenses/ in its sources).
")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in" "${debian_files}/copyright" @ONLY)
set(maintainer "${POST_STEP_FIXTURE_DEBIAN_MAINTAINER}")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in" "${debian_files}/changelog" @ONLY)
file(ARCHIVE_CREATE OUTPUT "${debian_files}/changelog.gz" PATHS "${debian_files}/changelog"
     FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
install(FILES "${debian_files}/copyright" "${debian_files}/changelog.gz"
        DESTINATION ${debian_doc} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides" RENAME ${CPACK_DEBIAN_PACKAGE_NAME}
        DESTINATION share/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)
# The .deb takes the debian component beside everything else.
set(CPACK_PROJECT_CONFIG_FILE "${debian_files}/cpack_generator.cmake")
file(WRITE "${CPACK_PROJECT_CONFIG_FILE}"
  "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
  "  set(CPACK_INSTALL_CMAKE_PROJECTS \"${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/;${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/\")\n"
  "endif()\n")
