# The strict POSIX check (VARNETT_POSIX_STRICT, `make check-posix`): the C
# library's extensions hidden, so that a call beyond POSIX.1-2008 with XSI
# fails to compile, and the configure checks see the same. It builds the
# whole program with every fallback of a Linux call taken
# (cmake/host_features.cmake). The C++ headers are libc++'s: libstdc++ on glibc needs
# _GNU_SOURCE for its own <atomic> (syscall, pthread_cond_clockwait).
# Included from the top CMakeLists.txt, before any check.

string(APPEND CMAKE_CXX_FLAGS " -U_GNU_SOURCE -D_POSIX_C_SOURCE=200809L -D_XOPEN_SOURCE=700")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    string(APPEND CMAKE_CXX_FLAGS " -stdlib=libc++")
else()
    file(GLOB varnett_libcxx_candidates /usr/lib/llvm-*/include/c++/v1 /usr/include/c++/v1)
    find_path(VARNETT_LIBCXX_INCLUDE __config PATHS ${varnett_libcxx_candidates} NO_DEFAULT_PATH)
    if(NOT VARNETT_LIBCXX_INCLUDE)
        message(FATAL_ERROR "The strict POSIX check needs libc++'s headers: "
                            "apt-get install libc++-dev libc++abi-dev")
    endif()
    string(APPEND CMAKE_CXX_FLAGS " -nostdinc++ -isystem ${VARNETT_LIBCXX_INCLUDE}")
endif()
