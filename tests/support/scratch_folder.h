// A folder of a test's own, made afresh: in /tmp on Linux, in the user's
// temporary folder on Windows (under wine, the build's own prefix). The
// test removes it with everything it put there.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

// The new folder's path, or "" when none could be made. name tells whose
// folder it is.
inline std::string make_scratch_folder(const std::string& name) {
#ifdef _WIN32
    char temp[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof temp, temp);
    if (length == 0 || length > MAX_PATH) return "";
    static unsigned made;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string folder = std::string(temp, length) + "varnett-" + name + "-" +
                             std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
        if (CreateDirectoryA(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
    }
    return "";
#else
    std::string pattern = "/tmp/varnett-" + name + "-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
#endif
}
