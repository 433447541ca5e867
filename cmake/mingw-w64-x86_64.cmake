# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (packages
# mingw-w64 and g++-mingw-w64-x86-64) and runs what it builds under wine64
# (package wine64): the tests' programs and any configure check that runs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARNETT_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model: with g++ 12 only it has std::thread and
# std::mutex, which the output's writer needs.
set(CMAKE_CXX_COMPILER ${VARNETT_MINGW_TRIPLE}-g++-posix)
# C for GoogleTest's project, which enables it.
set(CMAKE_C_COMPILER ${VARNETT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${VARNETT_MINGW_TRIPLE}-windres)

# Headers and libraries from the mingw-w64 tree only, never the host's;
# programs (wine, tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VARNETT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ run time, libgcc and winpthread linked in: a program needs no DLL
# beside it, under wine or on Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine64 in the build's own prefix, never the user's ~/.wine (wine_run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh)
