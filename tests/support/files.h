// Files for the tests: whole files read and written byte for byte, and the
// names in a folder.
#pragma once

#include <set>
#include <string>
#include <vector>

// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Replaces the file's content with bytes.
void write_file(const std::string& path, const std::string& bytes);
// The names in a folder, without "." and "..".
std::set<std::string> folder_entries(const std::string& path);
// The conversion's temporary files left in a folder.
std::vector<std::string> temporary_files(const std::string& folder);
// One output record: the text in 80 columns, then CR LF.
std::string record_of(const std::string& text);
