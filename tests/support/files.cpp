/*
 * Reads and writes whole files in binary mode and lists folders, with the names sorted.
 */
#include "support/files.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> temporary_files(const std::string& folder) {
    std::vector<std::string> names;
    // rfind from position 0 can match nowhere but at the start, so this is a prefix test.
    for (const std::string& name : folder_entries(folder))
        if (name.rfind(".varnett-", 0) == 0) names.push_back(name);
    return names;
}

// The text must be at most 80 bytes, or the unsigned 80 - size wraps; ABC gets 77 blanks and makes
// 82 bytes.
std::string record_of(const std::string& text) {
    return text + std::string(80 - text.size(), ' ') + "\r\n";
}

std::set<std::string> folder_entries(const std::string& path) {
    std::set<std::string> names;
    // A folder that cannot be opened gives an empty set.
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(dir);
    }
    return names;
}
