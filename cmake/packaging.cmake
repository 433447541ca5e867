# Installing VARNETT like any Unix program, and the Debian package built from
# the same install rules. Included from the top CMakeLists.txt.

include(GNUInstallDirs)

# Directories made by the install are rwxr-xr-x whatever the umask, so the
# package's tree is the same on every machine.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS varnett RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/varnett.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's screenshots, at the same place beside it as in the source tree
# (docs/), so that its pictures show where it is installed too.
file(GLOB VARNETT_SCREENSHOTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.png)
install(FILES ${VARNETT_SCREENSHOTS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The folders the files above go to, for `make install` to note which of
# them it creates and `make uninstall` to remove them again.
set(varnett_install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
                            ${CMAKE_INSTALL_DOCDIR})
if(VARNETT_SCREENSHOTS)
    list(APPEND varnett_install_folders ${CMAKE_INSTALL_DOCDIR}/docs)
endif()
list(JOIN varnett_install_folders "\n" varnett_install_folders)
file(WRITE ${CMAKE_BINARY_DIR}/install_folders.txt "${varnett_install_folders}\n")

# --- The Debian package (make package) ----------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnett)
set(CPACK_PACKAGE_VENDOR "The VARNETT developers")
# Packagers who build their own package put their own name here.
set(VARNETT_MAINTAINER "The VARNETT developers <varnett@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VARNETT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "word-processor documents to fixed 80-column ASCII text")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "VARNETT is a full-screen program for an 80x25 terminal that turns a\n"
    "word-processor document into a plain ASCII text file of fixed records:\n"
    "80 columns of the printable characters 32 to 124, blanks for every other\n"
    "byte, CR LF after each record. The names of the document and of the\n"
    "output are typed into a two-field form; the screens are drawn in code\n"
    "page 437 glyphs and CGA colours.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links are looked up with dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Debian keeps the licence in doc/<package>/copyright, compresses manual pages
# and wants a changelog; debian_staging.cmake turns the installed tree into
# that form before the package is made.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_staging.cmake)
set(VARNETT_DEBIAN_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian)
# The package is the same bytes on every build of the same source: every
# time stamp in it is SOURCE_DATE_EPOCH when the caller sets it, and else the
# date of the last entry of the Debian changelog, as Debian's own tools do.
file(STRINGS ${VARNETT_DEBIAN_DIR}/changelog varnett_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" varnett_changelog_date "${varnett_changelog_trailer}")
execute_process(COMMAND date -d "${varnett_changelog_date}" +%s
                OUTPUT_VARIABLE VARNETT_CHANGELOG_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE varnett_date_failed)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackVarnett.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "set(VARNETT_DEBIAN_DIR \"${VARNETT_DEBIAN_DIR}\")\n"
     "set(VARNETT_LICENSE \"${CMAKE_CURRENT_SOURCE_DIR}/LICENSE\")\n")
if(NOT varnett_date_failed AND VARNETT_CHANGELOG_EPOCH MATCHES "^[0-9]+$")
    file(APPEND ${CPACK_PROJECT_CONFIG_FILE}
         "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
         "    set(ENV{SOURCE_DATE_EPOCH} ${VARNETT_CHANGELOG_EPOCH})\n"
         "endif()\n")
else()
    message(STATUS "No date read from ${VARNETT_DEBIAN_DIR}/changelog: "
                   "the package's time stamps are SOURCE_DATE_EPOCH or the build's")
endif()

# --- The source tarball (make dist, or the package_source target) ---------------

# The tree as a fresh clone has it: the build folders, the git metadata and
# what .gitignore names are left out. Each pattern starts at the source
# folder's own path, so that a tree kept under a folder called build is not
# left out whole.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "varnett-${PROJECT_VERSION}")
# Each character a pattern reads otherwise is put in a class of its own, as
# the patterns go through one more round of quoting on the way to cpack.
string(REGEX REPLACE "([.+*?()|$^])" "[\\1]" varnett_source_pattern
       "${CMAKE_CURRENT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
    "^${varnett_source_pattern}/[.]git(/|$)"
    "^${varnett_source_pattern}/build/"
    "^${varnett_source_pattern}/out/"
    "^${varnett_source_pattern}/dist/"
    "^${varnett_source_pattern}/Testing/"
    "[.]swp$")
# The Debian staging step and the package's /usr are for the .deb alone: the
# tarball holds the tree at its top.
file(APPEND ${CPACK_PROJECT_CONFIG_FILE}
     "if(NOT CPACK_GENERATOR STREQUAL \"DEB\")\n"
     "    set(CPACK_PRE_BUILD_SCRIPTS \"\")\n"
     "    set(CPACK_PACKAGING_INSTALL_PREFIX \"/\")\n"
     "endif()\n")

include(CPack)
