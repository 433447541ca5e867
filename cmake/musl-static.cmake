# Toolchain for the static program on musl: the host's g++ with musl's C
# library in place of glibc (Debian's musl-tools and musl-dev). Debian ships
# no C++ library built for musl, so the program keeps the compiler's own
# libstdc++ headers; it throws nothing and links no libstdc++ code (a member
# that were pulled in would fail the link on glibc's names), so the headers
# are all it takes from it. Used by the `static` preset.

if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER g++)
endif()

set(VARNETT_MUSL_INCLUDE /usr/include/x86_64-linux-musl CACHE PATH "musl's headers")
set(VARNETT_MUSL_LIB /usr/lib/x86_64-linux-musl CACHE PATH "musl's libc.a and start files")
if(NOT EXISTS ${VARNETT_MUSL_LIB}/libc.a)
    message(FATAL_ERROR "The static build needs musl: apt-get install musl-tools musl-dev "
                        "(or `make static-glibc` for a static build on glibc)")
endif()

# The compiler's own C++ and builtin header folders, in its order, without
# glibc's: libstdc++'s <cstdlib> and the like find the C library's headers
# with #include_next, so musl's must come after them.
find_program(varnett_host_cxx ${CMAKE_CXX_COMPILER} REQUIRED)
execute_process(COMMAND ${varnett_host_cxx} -xc++ -E -v /dev/null
                ERROR_VARIABLE varnett_search OUTPUT_QUIET)
string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1"
       varnett_search "${varnett_search}")
string(REPLACE "\n" ";" varnett_search "${varnett_search}")
execute_process(COMMAND ${varnett_host_cxx} -print-file-name=include
                OUTPUT_VARIABLE varnett_builtin_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(varnett_include_flags "-nostdinc")
foreach(folder IN LISTS varnett_search)
    string(STRIP "${folder}" folder)
    if(folder MATCHES "/c\\+\\+/")
        string(APPEND varnett_include_flags " -isystem ${folder}")
    endif()
endforeach()
string(APPEND varnett_include_flags " -isystem ${varnett_builtin_include}")
string(APPEND varnett_include_flags " -isystem ${VARNETT_MUSL_INCLUDE}")

# musl comes without the kernel's headers (<linux/futex.h>); the host's, from
# linux-libc-dev, serve any C library. Only they are put on the path, not the
# rest of /usr/include, which is glibc's.
set(varnett_kernel_headers ${CMAKE_BINARY_DIR}/kernel-headers)
file(MAKE_DIRECTORY ${varnett_kernel_headers})
foreach(pair "linux=/usr/include/linux" "asm-generic=/usr/include/asm-generic"
             "asm=/usr/include/x86_64-linux-gnu/asm")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 target)
    if(NOT EXISTS ${varnett_kernel_headers}/${name})
        file(CREATE_LINK ${target} ${varnett_kernel_headers}/${name} SYMBOLIC)
    endif()
endforeach()
string(APPEND varnett_include_flags " -idirafter ${varnett_kernel_headers}")

# The few glibc names in libstdc++'s configuration, as musl answers them.
get_filename_component(varnett_musl_names ${CMAKE_CURRENT_LIST_DIR}/musl/libstdcxx_on_musl.h
                       ABSOLUTE)
set(CMAKE_CXX_FLAGS_INIT "${varnett_include_flags} -include ${varnett_musl_names}")

# musl's start files and libc.a: the options musl-gcc adds to the compiler's
# own, read from the wrapper itself. Only the program is linked -static
# (VARNETT_STATIC); the configure checks link a plain musl program.
find_program(VARNETT_MUSL_GCC musl-gcc REQUIRED)
file(STRINGS ${VARNETT_MUSL_GCC} varnett_musl_exec REGEX "^exec ")
string(REGEX REPLACE "^.*[$]@[^ ]* *" "" varnett_musl_link "${varnett_musl_exec}")
string(REPLACE "\"" "" varnett_musl_link "${varnett_musl_link}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${varnett_musl_link}")
