// The text filter on any document, read in pieces of any size: the records it
// writes and the counts it reports after each read must be those of the
// byte-by-byte format, and every write must hold whole records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "main_flow/text_filter.h"
#include "tests/support/record_model.h"

namespace {

std::string document;
size_t handed;
bool reader_at_end;
std::string written;
model_result expected;

long memory_read(uint8_t* buffer, size_t size) {
    size_t count = std::min(size, document.size() - handed);
    std::memcpy(buffer, document.data() + handed, count);
    handed += count;
    reader_at_end = count == 0;
    return static_cast<long>(count);
}

bool memory_write(const uint8_t* bytes, size_t size) {
    if (size % RECORD_BYTES != 0) std::abort();
    written.append(reinterpret_cast<const char*>(bytes), size);
    return true;
}

void check_progress(int64_t records) {
    bool ended = reader_at_end || handed > expected.end;
    if (records != records_complete(expected, document, handed, ended)) std::abort();
}

const text_filter_io memory_io = {memory_read, memory_write, check_progress};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the read size, 1 to 65536.
    size_t read_size = (static_cast<size_t>(data[0]) << 8 | data[1]) + 1;
    document.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    handed = 0;
    reader_at_end = false;
    written.clear();
    expected = model_convert(document);
    int64_t records = 0;
    if (filter_document(memory_io, read_size, &records) != filter_result::done) std::abort();
    if (written != expected.bytes) std::abort();
    if (records != static_cast<int64_t>(expected.complete_after.size())) std::abort();
    return 0;
}
