# A packager's flags are the last word: the build type's own flags (Release's
# -O3 -DNDEBUG) go before the caller's CMAKE_<LANG>_FLAGS (CXXFLAGS or CFLAGS
# at the first configure), so that a distribution's -O2, or -O0 for a build
# without optimisation, is the one that counts. CPPFLAGS, which CMake does
# not read, joins them as make's own rules have it, after CXXFLAGS; like
# them it is read at the first configure and kept in the cache.
# Included from the top CMakeLists.txt before any flag is looked at; a
# folder that enables another language calls varnett_packager_flags for it.

set(VARNETT_CPPFLAGS "$ENV{CPPFLAGS}"
    CACHE STRING "Preprocessor flags for every compile (CPPFLAGS at the first configure)")

macro(varnett_packager_flags lang)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" varnett_type)
    if(varnett_type)
        set(CMAKE_${lang}_FLAGS
            "${CMAKE_${lang}_FLAGS_${varnett_type}} ${CMAKE_${lang}_FLAGS} ${VARNETT_CPPFLAGS}")
        set(CMAKE_${lang}_FLAGS_${varnett_type} "")
    else()
        set(CMAKE_${lang}_FLAGS "${CMAKE_${lang}_FLAGS} ${VARNETT_CPPFLAGS}")
    endif()
    string(STRIP "${CMAKE_${lang}_FLAGS}" CMAKE_${lang}_FLAGS)
endmacro()

varnett_packager_flags(CXX)
