// The heart of the conversion: reads a document as a text stream and cuts it
// into fixed records of 80 columns and CR LF. It opens no file and draws
// nothing: of the screen layer it uses only the names of three characters,
// the blank, the line feed and the end-of-file mark. The caller hands it a
// reader, a writer and a progress step, so tests and the fuzzer drive it
// straight from memory.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RECORD_COLUMNS = 80;
constexpr int RECORD_BYTES = 82; // 80 columns, CR, LF

// The largest read the filter asks for, and the buffer of whole records it
// hands the writer: small enough to stay in the processor's cache while the
// writer copies it on (the file's writes gather the pieces into 1 MiB).
constexpr size_t FILTER_READ_SIZE = 1024 * 1024;
constexpr size_t FILTER_OUT_SIZE = 64 * 1024;
constexpr size_t FILTER_OUT_RECORDS = FILTER_OUT_SIZE / RECORD_BYTES;

struct text_filter_io {
    // Fills buffer with up to size bytes of the document. Returns the count,
    // 0 at the end of the document, or -1 when the document cannot be read.
    long (*read)(uint8_t* buffer, size_t size);
    // Takes size bytes of whole records. Returns false when they cannot be written.
    bool (*write)(const uint8_t* bytes, size_t size);
    // Called after each read with the number of records completed so far.
    void (*progress)(int64_t records);
};

enum class filter_result { done, read_failed, write_failed };

// Converts the whole document. read_size (1 to FILTER_READ_SIZE) is how much
// is asked of the reader at a time. Every record is handed to the writer
// before a done result; records counts them.
filter_result filter_document(const text_filter_io& io, size_t read_size, int64_t* records);
