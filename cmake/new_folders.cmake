# Run by `make install` before the install: notes each folder the install is
# about to create (those of the layout that do not exist yet, and any missing
# folder above them), so that `make uninstall` removes them again once they
# are empty, and no folder that was there before.
#   cmake -DROOT=<DESTDIR, absolute, or empty> -DPREFIX=<prefix>
#         -DFOLDERS=<install_folders.txt> -DRECORD=<list to append to> -P new_folders.cmake
file(STRINGS "${FOLDERS}" layout)
set(created "")
foreach(folder IN LISTS layout)
    if(IS_ABSOLUTE "${folder}")
        set(dir "${ROOT}${folder}")
    else()
        set(dir "${ROOT}${PREFIX}/${folder}")
    endif()
    while(NOT dir STREQUAL "/" AND NOT dir STREQUAL "" AND NOT EXISTS "${dir}")
        list(APPEND created "${dir}")
        get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
foreach(dir IN LISTS created)
    file(APPEND "${RECORD}" "${dir}\n")
endforeach()
