// The record format stated one byte at a time, as plainly as it can be said:
// the text-stream reader's rules, then the record rules. The streaming filter
// is checked against it by the tests and the fuzzer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The output of whole lines, each padded to a record of 80 with its CR LF.
inline std::string records_of(const std::vector<std::string>& lines) {
    std::string bytes;
    for (std::string line : lines) {
        line.resize(80, ' ');
        bytes += line + "\r\n";
    }
    return bytes;
}

struct model_result {
    std::string bytes; // the output file
    // For each record, how many bytes of the document had been read when it
    // was complete. The last record, written because the input ended, is
    // complete only after the end: its entry is one past the document's end.
    std::vector<size_t> complete_after;
    size_t end = 0; // bytes before the first 0x1A, or the whole document
};

inline model_result model_convert(const std::string& document) {
    model_result model;
    std::string record;
    auto write_record = [&](size_t after) {
        record.resize(80, ' ');
        model.bytes += record;
        model.bytes += "\r\n";
        model.complete_after.push_back(after);
        record.clear();
    };
    size_t i = 0;
    for (; i < document.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(document[i]);
        if (c == 0x1A) break;
        if (c == '\r' && i + 1 < document.size() && document[i + 1] == '\n') continue;
        if (c == '\n') {
            write_record(i + 1);
            continue;
        }
        record += c >= 0x20 && c <= 0x7C ? static_cast<char>(c) : ' ';
        if (record.size() == 80) write_record(i + 1);
    }
    model.end = i;
    if (!record.empty()) write_record(i + 1);
    return model;
}

// The records the filter must report as complete once it has been handed the
// first `read` bytes of the document (`ended` when it knows nothing follows).
// A CR as the last byte handed over may still be half of a CR LF, so the
// filter cannot count what it would complete.
inline int records_complete(const model_result& model, const std::string& document, size_t read,
                            bool ended) {
    size_t seen = read;
    if (ended || read >= model.end + 1) {
        seen = model.end;
    } else if (read > 0 && document[read - 1] == '\r') {
        seen = read - 1;
    }
    int count = 0;
    for (size_t after : model.complete_after)
        if (after <= seen) ++count;
    return count;
}
