// Files for the tests: whole files read and written byte for byte, and the
// names in a folder.
#pragma once

#include <set>
#include <string>

// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Replaces the file's content with bytes.
void write_file(const std::string& path, const std::string& bytes);
// The names in a folder, without "." and "..".
std::set<std::string> folder_entries(const std::string& path);
