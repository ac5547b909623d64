# Included by the Linux cross toolchains: Debian's cross compilers for the triple
# ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu, their libraries in /usr/<triple>, and the target's
# dynamic loader `debian_cross_loader`.
set(CMAKE_SYSTEM_NAME Linux)
set(triple ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Executables that are not linked statically (the tests) load the target's libraries from
# where Debian's cross packages put them, so that they run on this machine as they are.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=/usr/${triple}/lib/${debian_cross_loader} -Wl,-rpath,/usr/${triple}/lib -Wl,--disable-new-dtags")
