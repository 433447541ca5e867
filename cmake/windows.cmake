# The Windows build, cross-compiled with mingw-w64 (the windows preset and
# cmake/mingw-w64-x86_64.cmake): the program on the Windows console, the
# layers beneath it, the host files over Win32 (files/windows) and the main
# flow above them, with their unit tests on the in-memory PC, run under wine
# by CTest. Included from the top CMakeLists.txt in place of the rest of it.
#
# Left out, with the reason:
# - glyph_chart: a tool of the terminal's.
# - files_tests and, of main_flow_tests, convert_test: the Linux file side's
#   own tests (descriptors, fork and resource limits, extended attributes,
#   the writer's futex); windows_files tests the Windows file side in their
#   place.
# - terminal_tests: the terminal device on a pseudo-terminal (termios, pty).
# - e2e_tests, fault_tests, xterm_tests, the install tests: the Linux program
#   in tmux, strace or an X terminal, and its Debian package.

add_library(varnett_pc STATIC ${VARNETT_PC_SOURCES})
target_include_directories(varnett_pc PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

add_library(varnett_screen STATIC ${VARNETT_SCREEN_SOURCES})
target_link_libraries(varnett_screen PUBLIC varnett_pc)

add_library(varnett_panels STATIC ${VARNETT_PANELS_SOURCES})
target_link_libraries(varnett_panels PUBLIC varnett_screen)

add_library(varnett_console_keys STATIC ${VARNETT_CONSOLE_KEYS_SOURCES})
target_link_libraries(varnett_console_keys PUBLIC varnett_pc)

# The console's pure parts: its cells, colours and cursor from screen
# memory, and the keys' way between its threads.
set(VARNETT_CONSOLE_PURE_SOURCES
    screen/platform/console/console_frame.cpp
    screen/platform/console/console_key_ring.cpp
)
add_library(varnett_console_pure STATIC ${VARNETT_CONSOLE_PURE_SOURCES})
target_link_libraries(varnett_console_pure PUBLIC varnett_pc)

# The console device and the program's ending on Windows.
set(VARNETT_CONSOLE_SOURCES
    ${VARNETT_CONSOLE_KEYS_SOURCES}
    ${VARNETT_CONSOLE_PURE_SOURCES}
    screen/platform/console/console.cpp
    screen/platform/console/console_process.cpp
)

# The terminal's pure parts (key decoder, renderer), without the device
# itself: the screen tests check them here too.
set(VARNETT_TERMINAL_PURE_SOURCES ${VARNETT_TERMINAL_SOURCES})
list(FILTER VARNETT_TERMINAL_PURE_SOURCES EXCLUDE REGEX "/terminal\\.cpp$")
add_library(varnett_terminal_pure STATIC ${VARNETT_TERMINAL_PURE_SOURCES})
target_link_libraries(varnett_terminal_pure PUBLIC varnett_pc)

# The host files over Win32 (names, the document, the output and its
# writer) behind the same files/files.h as on Linux, which win_files.cpp
# implements. Like the Linux layer, they need of the PC only its code page.
set(VARNETT_FILES_WINDOWS_SOURCES
    files/windows/win_identity.cpp
    files/windows/win_names.cpp
    files/windows/win_document.cpp
    files/windows/win_output_stream.cpp
    files/windows/win_output.cpp
    files/windows/win_files.cpp
)
add_library(varnett_files STATIC ${VARNETT_FILES_WINDOWS_SOURCES})
target_link_libraries(varnett_files PUBLIC varnett_pc)

add_library(varnett_main_flow STATIC ${VARNETT_MAIN_FLOW_SOURCES})
target_link_libraries(varnett_main_flow PUBLIC varnett_panels varnett_files)

# The program and its zip (`make windows`).
include(cmake/windows_program.cmake)

if(NOT VARNETT_TESTS)
    return()
endif()

# GoogleTest from Debian's sources (package googletest, or libgtest-dev),
# built here with the cross compiler; its own warnings are its own.
set(VARNETT_GTEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest's sources, built for the Windows tests")
if(NOT EXISTS ${VARNETT_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "The Windows tests need GoogleTest's sources in "
                        "${VARNETT_GTEST_SOURCE_DIR}: apt-get install googletest")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VARNETT_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "")

enable_testing()

add_library(varnett_mem_pc STATIC tests/support/mem_pc.cpp)
target_include_directories(varnett_mem_pc PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(varnett_mem_pc PUBLIC varnett_pc)

add_library(varnett_test_support STATIC tests/support/screen_fixture.cpp)
target_link_libraries(varnett_test_support PUBLIC varnett_panels varnett_terminal_pure
                                                  varnett_console_keys varnett_console_pure
                                                  varnett_mem_pc gtest)

# Every run under wine uses the build's own prefix, with HOME and the XDG
# folders beside it (wine links the prefix's user folders to them), so
# nothing outside the build folder is read or written.
set(VARNETT_WINE_DIR ${CMAKE_BINARY_DIR}/wine)
foreach(folder home home/.config home/.local/share home/.cache home/.local/state run)
    file(MAKE_DIRECTORY ${VARNETT_WINE_DIR}/${folder})
endforeach()
file(CHMOD ${VARNETT_WINE_DIR}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(VARNETT_WINE_ENVIRONMENT
    WINEPREFIX=${VARNETT_WINE_DIR}/prefix
    HOME=${VARNETT_WINE_DIR}/home
    XDG_CONFIG_HOME=${VARNETT_WINE_DIR}/home/.config
    XDG_DATA_HOME=${VARNETT_WINE_DIR}/home/.local/share
    XDG_CACHE_HOME=${VARNETT_WINE_DIR}/home/.cache
    XDG_STATE_HOME=${VARNETT_WINE_DIR}/home/.local/state
    XDG_RUNTIME_DIR=${VARNETT_WINE_DIR}/run
    DISPLAY=)

# The prefix is made (or brought up to date) once before the tests, and the
# prefix's wineserver is ended after them, whatever they gave.
add_test(NAME Wine.PrefixReady COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/cmake/wine_prefix.sh ready)
add_test(NAME Wine.ServerEnded COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/cmake/wine_prefix.sh ended)
set_tests_properties(Wine.PrefixReady PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 120)
set_tests_properties(Wine.ServerEnded PROPERTIES FIXTURES_CLEANUP wine_prefix)
set_tests_properties(Wine.PrefixReady Wine.ServerEnded
                     PROPERTIES ENVIRONMENT "${VARNETT_WINE_ENVIRONMENT}")

# The runner never falls back on a prefix of the user's: without one it
# refuses before wine starts.
add_test(NAME Wine.RunnerRefusesWithoutAPrefix
         COMMAND env -u WINEPREFIX ${CMAKE_CROSSCOMPILING_EMULATOR} cmd.exe /c exit)
set_tests_properties(Wine.RunnerRefusesWithoutAPrefix PROPERTIES
    ENVIRONMENT "${VARNETT_WINE_ENVIRONMENT}"
    PASS_REGULAR_EXPRESSION "WINEPREFIX is not set"
    TIMEOUT 60)

# The import check of the zip: Windows's own DLLs pass, any other is named
# and refused, as is a program with no import table read.
set(VARNETT_IMPORTS_CHECK ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_imports.sh)
set(VARNETT_FAKE_OBJDUMP OBJDUMP=${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/fake_objdump.sh)
add_test(NAME WindowsImports.SystemDllsPass COMMAND ${VARNETT_IMPORTS_CHECK} program.exe)
set_tests_properties(WindowsImports.SystemDllsPass PROPERTIES
    ENVIRONMENT "${VARNETT_FAKE_OBJDUMP};FAKE_DLLS=KERNEL32.dll msvcrt.dll api-ms-win-crt-runtime-l1-1-0.dll"
    PASS_REGULAR_EXPRESSION "imports api-ms-win-crt-runtime-l1-1-0.dll")
# A refusal's message is printed only where the check also failed.
set(VARNETT_REFUSED_ONLY [[out=$("$0" program.exe 2>&1) || echo "refused: $out"]])
add_test(NAME WindowsImports.AnotherDllIsRefused
         COMMAND sh -c ${VARNETT_REFUSED_ONLY} ${VARNETT_IMPORTS_CHECK})
set_tests_properties(WindowsImports.AnotherDllIsRefused PROPERTIES
    ENVIRONMENT "${VARNETT_FAKE_OBJDUMP};FAKE_DLLS=KERNEL32.dll libstdc++-6.dll"
    PASS_REGULAR_EXPRESSION "refused: .*imports libstdc[+][+]-6.dll, which Windows does not have")
add_test(NAME WindowsImports.NoTableIsRefused
         COMMAND sh -c ${VARNETT_REFUSED_ONLY} ${VARNETT_IMPORTS_CHECK})
set_tests_properties(WindowsImports.NoTableIsRefused PROPERTIES
    ENVIRONMENT "${VARNETT_FAKE_OBJDUMP};FAKE_DLLS="
    PASS_REGULAR_EXPRESSION "refused: .*no import table read")
if(TARGET varnett)
    add_test(NAME WindowsImports.TheProgramNeedsOnlyWindows
             COMMAND ${VARNETT_IMPORTS_CHECK} $<TARGET_FILE:varnett>)
endif()

# Without a console (its input not one) the program says so on standard
# error in one line, writes nothing else and ends with status 1. Its input
# is kept from any terminal the tests were started in.
add_test(NAME UnderWine.VarnettNeedsAConsole
         COMMAND sh -c [[out=$("$0" "$1" </dev/null 2>&1); echo "status $? [$out]"]]
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:varnett>)
set_tests_properties(UnderWine.VarnettNeedsAConsole PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "${VARNETT_WINE_ENVIRONMENT}"
    PASS_REGULAR_EXPRESSION "^status 1 \\[VARNETT needs an interactive console\\]"
    TIMEOUT 60
    LABELS wine)

# One test a program: starting wine once for each case would cost more than
# the cases. A failure prints GoogleTest's own report of the failed cases.
function(varnett_wine_tests area)
    file(GLOB sources CONFIGURE_DEPENDS tests/${area}/*_test.cpp)
    add_executable(${area}_tests ${sources})
    target_link_libraries(${area}_tests PRIVATE varnett_test_support gtest_main)
    target_compile_definitions(${area}_tests
                               PRIVATE VARNETT_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    add_test(NAME UnderWine.${area}_tests COMMAND ${area}_tests --gtest_brief=1)
    set_tests_properties(UnderWine.${area}_tests PROPERTIES
        FIXTURES_REQUIRED wine_prefix
        ENVIRONMENT "${VARNETT_WINE_ENVIRONMENT}"
        TIMEOUT 120
        LABELS wine)
endfunction()
varnett_wine_tests(screen)
varnett_wine_tests(panels)
# Checks only a Windows build can make: the console's values against
# Windows's own headers.
varnett_wine_tests(windows)
# The ending tests start a program of their own for each way to end.
add_library(varnett_console_process STATIC screen/platform/console/console_process.cpp)
target_link_libraries(varnett_console_process PUBLIC varnett_pc)
add_executable(console_ending_child tests/windows/ending_child.cpp)
target_link_libraries(console_ending_child PRIVATE varnett_console_process)
target_link_libraries(windows_tests PRIVATE varnett_console_process)
add_dependencies(windows_tests console_ending_child)
target_compile_definitions(windows_tests
                           PRIVATE VARNETT_ENDING_CHILD="$<TARGET_FILE:console_ending_child>")

# The host files over Win32, in a folder each test makes in the prefix's
# temporary folder.
varnett_wine_tests(windows_files)
target_link_libraries(windows_files_tests PRIVATE varnett_main_flow varnett_files)

# The main flow on the in-memory PC over the Windows files: the form, its
# checks and refusals, the frames the user sees, and whole conversions. The
# other main-flow tests are the Linux file side's own (descriptors, fork and
# resource limits, extended attributes, the writer's futex); the Windows
# file side has its counterparts in windows_files.
add_executable(main_flow_tests
    tests/main_flow/frames_test.cpp
    tests/main_flow/main_loop_test.cpp
)
target_link_libraries(main_flow_tests PRIVATE varnett_main_flow varnett_test_support gtest_main)
add_test(NAME UnderWine.main_flow_tests COMMAND main_flow_tests --gtest_brief=1)
set_tests_properties(UnderWine.main_flow_tests PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "${VARNETT_WINE_ENVIRONMENT}"
    TIMEOUT 120
    LABELS wine)

# A console program of the tests' own that draws a known screen and logs the
# input records it reads: the harness that runs Windows programs under wine
# in tmux (tests/windows_e2e) learns from it what the pane shows.
add_executable(console_probe tests/windows_e2e/console_probe/main.cpp)
set_target_properties(console_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
