// The conversion on its own, without a terminal: makes a document of
// 79-character lines with CR LF, or converts one on the in-memory PC and says
// how fast it went and how much memory the process took at its peak.
//
//   convert_bench make <path> <MiB>
//   convert_bench convert <folder> <input name> <output name>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "main_flow/main_flow.h"
#include "screen/scr.h"
#include "support/mem_pc.h"
#include "support/scr_settings.h"

namespace {

int make_document(const char* path, long mib) {
    std::string line;
    for (int i = 0; i < 79; ++i) line += static_cast<char>('!' + i % 90);
    line += "\r\n";
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    long long left = static_cast<long long>(mib) << 20;
    while (left > 0) {
        long long count = left < static_cast<long long>(block.size()) ? left : block.size();
        file.write(block.data(), count);
        left -= count;
    }
    return file ? 0 : 1;
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void set_name(uint8_t* name, const char* text) {
    std::memset(name, 0, 13);
    std::strncpy(reinterpret_cast<char*>(name), text, 12);
}

int convert(const char* folder, const char* input, const char* output) {
    if (chdir(folder) != 0) return 1;
    mem_pc_install();
    scr_reset_settings();
    set_name(in_name, input);
    set_name(out_name, output);
    auto start = std::chrono::steady_clock::now();
    convert_outcome outcome = convert_document();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::ifstream in(input, std::ios::binary | std::ios::ate);
    double mb = static_cast<double>(in.tellg()) / 1e6;
    std::printf("converted %.1f MB into %lld records in %.3f s: %.0f MB/s, peak RSS %ld KiB%s\n",
                mb, static_cast<long long>(line_count), took.count(), mb / took.count(),
                peak_rss_kib(), outcome == convert_outcome::done ? "" : " (FAILED)");
    return outcome == convert_outcome::done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0)
        return make_document(argv[2], std::strtol(argv[3], nullptr, 10));
    if (argc == 5 && std::strcmp(argv[1], "convert") == 0)
        return convert(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: %s make <path> <MiB> | convert <folder> <input> <output>\n",
                 argv[0]);
    return 2;
}
