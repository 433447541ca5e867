# Run by CPack on the staged install tree before the .deb is made. Debian
# wants the licence as doc/<package>/copyright, the manual page compressed
# with gzip -9n (no name, no time stamp, so the package is reproducible) and
# a changelog beside the copyright.
file(GLOB_RECURSE manual_pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man1/varnett.1")
file(GLOB_RECURSE licences "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/varnett/LICENSE")
if(NOT manual_pages OR NOT licences)
    message(FATAL_ERROR "The staged tree in ${CPACK_TEMPORARY_DIRECTORY} lacks the manual page or the licence")
endif()

find_program(GZIP gzip REQUIRED)
function(gzip_file path)
    execute_process(COMMAND ${GZIP} -9nf "${path}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip failed on ${path}")
    endif()
endfunction()

foreach(page IN LISTS manual_pages)
    gzip_file("${page}")
endforeach()

foreach(licence IN LISTS licences)
    get_filename_component(doc_dir "${licence}" DIRECTORY)
    # The machine-readable copyright format: a header, then the permission
    # text of the licence with each line indented and blank lines as " .".
    file(READ "${VARNETT_DEBIAN_DIR}/copyright.in" header)
    file(READ "${licence}" text)
    string(FIND "${text}" "Permission is hereby granted" start)
    string(SUBSTRING "${text}" ${start} -1 body)
    string(STRIP "${body}" body)
    string(REPLACE "\n\n" "\n.\n" body "${body}")
    string(REPLACE "\n" "\n " body " ${body}")
    file(WRITE "${doc_dir}/copyright" "${header}${body}\n")
    file(REMOVE "${licence}")
    file(COPY_FILE "${VARNETT_DEBIAN_DIR}/changelog" "${doc_dir}/changelog")
    gzip_file("${doc_dir}/changelog")
endforeach()
