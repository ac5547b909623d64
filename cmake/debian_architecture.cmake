# POST_STEP_FIXTURE_DEBIAN_ARCHITECTURE: Debian's name for the architecture built for (amd64,
# i386, arm64, s390x), or empty where this build makes no Debian package. The build machine's
# own architecture (what dpkg would say) is the wrong one in a cross build.
set(POST_STEP_FIXTURE_DEBIAN_ARCHITECTURE "")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(POST_STEP_FIXTURE_DEBIAN_ARCHITECTURE amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    set(POST_STEP_FIXTURE_DEBIAN_ARCHITECTURE i386)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(POST_STEP_FIXTURE_DEBIAN_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "s390x")
    set(POST_STEP_FIXTURE_DEBIAN_ARCHITECTURE s390x)
  endif()
endif()
