# The optimised build is the one installed and packaged: it gets the
# hardening a distribution gives its programs (checked buffer functions,
# stack protection, read-only relocations bound at start). Each flag is added
# only where the caller has not chosen it already, in CMAKE_CXX_FLAGS (or
# CXXFLAGS), the build type's flags or the linker flags, and the checked
# buffer functions only where the compiler does not turn them on by itself:
# a distribution's own -D_FORTIFY_SOURCE=3 is kept, not redefined.
# Included from the top CMakeLists.txt.

include(CheckCXXSourceCompiles)

string(TOUPPER "${CMAKE_BUILD_TYPE}" varnett_build_type)
set(varnett_caller_compile_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${varnett_build_type}}")
set(varnett_caller_link_flags
    "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${varnett_build_type}}")

# Optimised, as the Release build is: the compiler may define it only then.
set(CMAKE_REQUIRED_FLAGS "-O2")
check_cxx_source_compiles([[
#ifndef _FORTIFY_SOURCE
#error not defined
#endif
int main() { return 0; }
]] VARNETT_COMPILER_FORTIFIES)
unset(CMAKE_REQUIRED_FLAGS)

# The checked buffer functions need the optimiser: a build the packager asked
# to be unoptimised (the last -O is -O0, as Debian's noopt gives) goes
# without them rather than warn on every file.
string(REGEX MATCHALL "(^| )-O[^ ]*" varnett_levels "${varnett_caller_compile_flags}")
list(POP_BACK varnett_levels varnett_last_level)
string(STRIP "${varnett_last_level}" varnett_last_level)

set(varnett_hardening_compile "")
if(NOT varnett_caller_compile_flags MATCHES "_FORTIFY_SOURCE" AND NOT VARNETT_COMPILER_FORTIFIES
   AND NOT varnett_last_level STREQUAL "-O0")
    list(APPEND varnett_hardening_compile -D_FORTIFY_SOURCE=2)
endif()
if(NOT varnett_caller_compile_flags MATCHES "-f(no-)?stack-protector")
    list(APPEND varnett_hardening_compile -fstack-protector-strong)
endif()

set(varnett_hardening_link "")
if(NOT varnett_caller_link_flags MATCHES "relro")
    list(APPEND varnett_hardening_link -Wl,-z,relro)
endif()
if(NOT varnett_caller_link_flags MATCHES "(-z,|-z )(now|lazy)")
    list(APPEND varnett_hardening_link -Wl,-z,now)
endif()

foreach(flag IN LISTS varnett_hardening_compile)
    add_compile_options($<$<CONFIG:Release>:${flag}>)
endforeach()
foreach(flag IN LISTS varnett_hardening_link)
    add_link_options($<$<CONFIG:Release>:${flag}>)
endforeach()
