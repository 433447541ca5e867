# The program on Windows (varnett.exe) and its zip (the windows_zip target,
# `make windows`): the program, its licence and its manual as plain text,
# after a check that it imports nothing but Windows's own DLLs.

# As on Linux it throws and catches nothing, and is linked -static (by the
# toolchain file): the C++ run time, libgcc and winpthread are inside it.
add_executable(varnett
    main_flow/main_windows.cpp
    ${VARNETT_PC_SOURCES}
    ${VARNETT_CONSOLE_SOURCES}
    ${VARNETT_SCREEN_SOURCES}
    ${VARNETT_PANELS_SOURCES}
    ${VARNETT_MAIN_FLOW_SOURCES}
    ${VARNETT_FILES_WINDOWS_SOURCES}
)
target_include_directories(varnett PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(varnett PRIVATE -fno-exceptions -fno-rtti)
# No link time in the program's header: the same tree gives the same zip.
target_link_options(varnett PRIVATE -Wl,--no-insert-timestamp)
set_target_properties(varnett PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

set(VARNETT_WINDOWS_ZIP
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/varnett-${PROJECT_VERSION}-windows-x86_64.zip)
set(VARNETT_WINDOWS_STAGE ${CMAKE_BINARY_DIR}/zip/varnett-${PROJECT_VERSION})
add_custom_command(
    OUTPUT ${VARNETT_WINDOWS_ZIP}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_zip.sh $<TARGET_FILE:varnett>
            ${CMAKE_CURRENT_SOURCE_DIR} ${VARNETT_WINDOWS_STAGE} ${VARNETT_WINDOWS_ZIP}
    DEPENDS varnett ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_zip.sh
            ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_imports.sh
            ${CMAKE_CURRENT_SOURCE_DIR}/docs/varnett.1 ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
    COMMENT "Packing ${VARNETT_WINDOWS_ZIP}"
    VERBATIM)
add_custom_target(windows_zip DEPENDS ${VARNETT_WINDOWS_ZIP})
