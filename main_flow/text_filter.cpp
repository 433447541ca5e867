#include "main_flow/text_filter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "screen/scr.h"

namespace {

constexpr uint8_t CR = 0x0D;

// Columns are copied 80 at a time whatever the length of the line (a loop of
// fixed length the compiler turns into vector code), so both buffers carry a
// line's worth of room past their last byte, and a little more for whole
// 16-byte loads. Every read lands on a 64-byte boundary, where the kernel
// copies several times faster than to an odd address; the byte in front of
// it holds a CR kept back from the previous read.
constexpr size_t SLACK = RECORD_COLUMNS + 16;
constexpr size_t READ_HEADROOM = 64;
alignas(64) uint8_t read_buffer[READ_HEADROOM + FILTER_READ_SIZE + SLACK];
uint8_t* const read_area = read_buffer + READ_HEADROOM;
uint8_t out_buffer[FILTER_OUT_RECORDS * RECORD_BYTES + SLACK];

const text_filter_io* io;
size_t records_buffered; // whole records in out_buffer
size_t column;           // next free column of the record being built
int64_t records_done;    // 64 bits: a document of billions of short lines must not overflow it

uint8_t* current_record() {
    return out_buffer + records_buffered * RECORD_BYTES;
}

// Copies 80 bytes, each byte outside 0x20 to 0x7C becoming a blank. Only the
// columns that belong to the line are kept; the rest is blanked when the
// record is completed.
void put_columns(const uint8_t* from) {
    uint8_t* to = current_record() + column;
    for (size_t i = 0; i < RECORD_COLUMNS; ++i) {
        uint8_t byte = from[i];
        to[i] = static_cast<uint8_t>(byte - 0x20) <= 0x7C - 0x20 ? byte : BLANK_CH;
    }
}

bool flush_records() {
    if (records_buffered == 0) return true;
    bool written = io->write(out_buffer, records_buffered * RECORD_BYTES);
    records_buffered = 0;
    return written;
}

bool count_record() {
    ++records_done;
    if (++records_buffered < FILTER_OUT_RECORDS) return true;
    return flush_records();
}

bool complete_record() {
    uint8_t* record = current_record();
    std::memset(record + column, BLANK_CH, RECORD_COLUMNS - column);
    record[RECORD_COLUMNS] = CR;
    record[RECORD_COLUMNS + 1] = NEWLINE_CH;
    column = 0;
    return count_record();
}

// How many bytes make the line that starts at `at`, given the offset of the
// first LF within the record's reach (RECORD_COLUMNS + 1 if there is none);
// consumed receives how many bytes the record takes from the input.
size_t line_length(const uint8_t* at, size_t lf, size_t room, size_t* consumed) {
    if (lf > room) {
        *consumed = room;
        return room;
    }
    size_t length = lf > 0 && at[lf - 1] == CR ? lf - 1 : lf;
    // A line that fills the record ends it before the LF is read; the LF then
    // ends the next record, which stays blank.
    *consumed = length == room ? length : lf + 1;
    return length;
}

#if defined(__SSE2__)
// A whole record from a fresh line with at least 81 bytes in the buffer, 16
// columns at a time: find the first LF, keep the bytes 0x20 to 0x7C of the
// line and blank everything else. Returns the bytes consumed.
size_t put_whole_record(const uint8_t* at) {
    const __m128i lf = _mm_set1_epi8(static_cast<char>(NEWLINE_CH));
    __m128i bytes[5];
    uint64_t lf_low = 0;
    uint32_t lf_high = 0;
    for (int part = 0; part < 5; ++part) {
        bytes[part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
        auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes[part], lf)));
        if (part < 4)
            lf_low |= static_cast<uint64_t>(bits) << (16 * part);
        else
            lf_high = bits | static_cast<uint32_t>(at[RECORD_COLUMNS] == NEWLINE_CH) << 16;
    }
    size_t first_lf = lf_low    ? static_cast<size_t>(__builtin_ctzll(lf_low))
                      : lf_high ? 64 + static_cast<size_t>(__builtin_ctz(lf_high))
                                : RECORD_COLUMNS + 1;
    size_t consumed = 0;
    size_t length = line_length(at, first_lf, RECORD_COLUMNS, &consumed);

    // Kept: 0x20 <= byte <= 0x7C. Adding 0x60 moves exactly that range to the
    // signed bytes -128 to -36, so one signed compare tells.
    const __m128i shift = _mm_set1_epi8(0x60);
    const __m128i kept_below = _mm_set1_epi8(-35);
    const __m128i blanks = _mm_set1_epi8(static_cast<char>(BLANK_CH));
    const __m128i line_end = _mm_set1_epi8(static_cast<char>(length));
    uint8_t* record = current_record();
    for (int part = 0; part < 5; ++part) {
        const __m128i columns =
            _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                         _mm_set1_epi8(static_cast<char>(16 * part)));
        __m128i keep = _mm_cmpgt_epi8(kept_below, _mm_add_epi8(bytes[part], shift));
        keep = _mm_and_si128(keep, _mm_cmpgt_epi8(line_end, columns));
        // Blank where not kept: (byte ^ blank) & keep ^ blank.
        __m128i out =
            _mm_xor_si128(_mm_and_si128(_mm_xor_si128(bytes[part], blanks), keep), blanks);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(record + 16 * part), out);
    }
    record[RECORD_COLUMNS] = CR;
    record[RECORD_COLUMNS + 1] = NEWLINE_CH;
    return consumed;
}
#endif

// Cuts the bytes [at, end) into records. A CR at the very end of an unfinished
// input is left unconsumed: whether it is dropped depends on whether the next
// read starts with a LF. Returns the number of bytes left (0 or 1), or -1 when
// a write failed.
int build_records(const uint8_t* at, const uint8_t* end, bool ended) {
    for (;;) {
#if defined(__SSE2__)
        while (column == 0 && end - at > RECORD_COLUMNS) {
            at += put_whole_record(at);
            if (!count_record()) return -1;
        }
#endif
        size_t room = RECORD_COLUMNS - column;
        size_t available = static_cast<size_t>(end - at);
        // One byte past the room: a LF there still ends this line, or follows
        // a line that fills the record exactly.
        size_t window = available < room + 1 ? available : room + 1;
        const void* lf = window ? std::memchr(at, NEWLINE_CH, window) : nullptr;
        if (lf) {
            size_t consumed = 0;
            size_t before = static_cast<size_t>(static_cast<const uint8_t*>(lf) - at);
            size_t length = line_length(at, before, room, &consumed);
            put_columns(at);
            column += length;
            at += consumed;
            if (!complete_record()) return -1;
        } else if (available > room) {
            put_columns(at);
            column += room;
            at += room;
            if (!complete_record()) return -1;
        } else {
            size_t take = available;
            if (!ended && take > 0 && at[take - 1] == CR) --take;
            put_columns(at);
            column += take;
            // A full record is complete before the next byte is looked at, so
            // the count after each read never lags behind the bytes read.
            if (column == RECORD_COLUMNS && !complete_record()) return -1;
            return static_cast<int>(available - take);
        }
    }
}

} // namespace

void filter_page_in_buffers() {
    constexpr size_t PAGE = 4096;
    for (size_t at = 0; at < sizeof read_buffer; at += PAGE) read_buffer[at] = 0;
    for (size_t at = 0; at < sizeof out_buffer; at += PAGE) out_buffer[at] = 0;
}

filter_result filter_document(const text_filter_io& with, size_t read_size, int64_t* records) {
    io = &with;
    records_buffered = 0;
    column = 0;
    records_done = 0;
    if (read_size == 0 || read_size > FILTER_READ_SIZE) read_size = FILTER_READ_SIZE;

    filter_result result = filter_result::done;
    size_t kept = 0; // a CR carried over from the previous read
    bool ended = false;
    while (!ended) {
        long got = io->read(read_area, read_size);
        if (got < 0) {
            result = filter_result::read_failed;
            break;
        }
        ended = got == 0;
        // The first end-of-file mark ends the document; nothing after it counts.
        const void* mark = std::memchr(read_area, EOF_CH, static_cast<size_t>(got));
        if (mark) {
            got = static_cast<const uint8_t*>(mark) - read_area;
            ended = true;
        }
        int left = build_records(read_area - kept, read_area + got, ended);
        if (left < 0) {
            result = filter_result::write_failed;
            break;
        }
        kept = static_cast<size_t>(left);
        if (kept) read_area[-1] = CR;
        io->progress(records_done);
    }
    // The last line counts even without a line break after it.
    if (result == filter_result::done && column > 0 && !complete_record())
        result = filter_result::write_failed;
    if (result == filter_result::done && !flush_records()) result = filter_result::write_failed;
    *records = records_done;
    return result;
}
