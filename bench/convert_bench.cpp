// The conversion on its own, without a terminal: makes a document (79- or
// 1,000,000-character lines with CR LF, or random bytes), or converts one on
// the in-memory PC and says how fast it went and how much memory the process
// took at its peak.
//
//   convert_bench make <path> lines|long|random <bytes>
//   convert_bench convert <folder> <input name> <output name>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

// One block of the document's pattern, repeated to fill it: 79-character
// lines with CR LF, lines of 1,000,000 characters with CR LF, or random bytes
// (each 0x1A replaced, so the document does not end early).
enum class document_kind { lines, long_lines, random_bytes, unknown };

document_kind kind_named(const char* name) {
    if (std::strcmp(name, "lines") == 0) return document_kind::lines;
    if (std::strcmp(name, "long") == 0) return document_kind::long_lines;
    if (std::strcmp(name, "random") == 0) return document_kind::random_bytes;
    return document_kind::unknown;
}

std::string text_line(size_t characters) {
    std::string line;
    for (size_t i = 0; i < characters; ++i) line += static_cast<char>('!' + i % 90);
    return line + "\r\n";
}

// The next block of the document: the same lines over and over, or fresh
// random bytes (splitmix64, a fixed seed, so every run makes the same file).
void next_block(document_kind kind, std::string& block) {
    static uint64_t state = 0x243F6A8885A308D3u;
    if (kind != document_kind::random_bytes) {
        if (!block.empty()) return;
        std::string line = text_line(kind == document_kind::lines ? 79 : 1000000);
        while (block.size() < (4u << 20)) block += line;
        return;
    }
    block.resize(1u << 20);
    for (size_t at = 0; at < block.size(); at += 8) {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        std::memcpy(&block[at], &z, 8);
    }
    for (char& byte : block)
        if (byte == 0x1A) byte = 0x1B;
}

int make_document(const char* path, const char* kind_name, long long bytes) {
    document_kind kind = kind_named(kind_name);
    if (kind == document_kind::unknown || bytes < 0) return 2;
    std::string block;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    long long left = bytes;
    while (left > 0) {
        next_block(kind, block);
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
    std::printf("converted %.6f MB into %lld records in %.6f s: %.0f MB/s, peak RSS %ld KiB%s\n",
                mb, static_cast<long long>(line_count), took.count(), mb / took.count(),
                peak_rss_kib(), outcome == convert_outcome::done ? "" : " (FAILED)");
    return outcome == convert_outcome::done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "make") == 0)
        return make_document(argv[2], argv[3], std::strtoll(argv[4], nullptr, 10));
    if (argc == 5 && std::strcmp(argv[1], "convert") == 0)
        return convert(argv[2], argv[3], argv[4]);
    std::fprintf(
        stderr,
        "usage: %s make <path> lines|long|random <bytes> | convert <folder> <input> <output>\n",
        argv[0]);
    return 2;
}
