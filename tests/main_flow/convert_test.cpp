/*
 * Tests the conversion of a document into records of 80 columns and a CR LF, at two levels. The
 * first half drives filter_document from memory: run_filter loads the globals below, the three
 * callbacks read and fill them while the filter runs, and the tests compare the outcome with fixed
 * lines or with model_convert. The second half runs convert_document on real files in a scratch
 * folder, passing the names through in_name and out_name and checking the screen on the in-memory
 * PC. The memory globals outlive a test, so run_filter resets them before each run and
 * filter_defaults puts the failure settings back. Lowering the file size limit and counting page
 * faults happen in forked children, away from the test process.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/exit_guard.h"
#include "main_flow/main_flow.h"
#include "main_flow/text_filter.h"
#include "screen/scr.h"
#include "support/files.h"
#include "support/mem_pc.h"
#include "support/record_model.h"
#include "support/scr_settings.h"

namespace fs = std::filesystem;

namespace {

// --- The filter driven from memory ---------------------------------------------

std::string document;
size_t handed;          // bytes of the document handed to the filter so far
bool reader_at_end;     // the last read answered "end of document"
// A negative value means that no read fails.
long fail_read_at = -1; // the read fails once this many bytes were handed
std::string written;
// Set by run_filter and only ever cleared by memory_write, so one odd-sized write anywhere in a
// run is remembered to its end.
bool writes_whole_records;
size_t fail_write_after = SIZE_MAX; // bytes the writer accepts before it fails
// One entry per progress call in each of the two lists: the count the filter reported and the
// count the model gives for the bytes handed over by then. Comparing the lists checks every call,
// not just the last.
std::vector<int64_t> progress_seen;
std::vector<int64_t> progress_expected;
model_result expected_model;

// Hands out the next piece of the document, shorter than asked for near the end and 0 bytes after
// it. The failure is checked before anything is copied, so a failing read leaves the count of
// bytes handed as it was.
long memory_read(uint8_t* buffer, size_t size) {
    if (fail_read_at >= 0 && handed >= static_cast<size_t>(fail_read_at)) return -1;
    size_t count = std::min(size, document.size() - handed);
    std::memcpy(buffer, document.data() + handed, count);
    handed += count;
    reader_at_end = count == 0;
    return static_cast<long>(count);
}

bool memory_write(const uint8_t* bytes, size_t size) {
    if (size % RECORD_BYTES != 0) writes_whole_records = false;
    // A write that would pass the limit is refused whole, so written holds only the pieces that
    // were accepted.
    if (written.size() + size > fail_write_after) return false;
    written.append(reinterpret_cast<const char*>(bytes), size);
    return true;
}

// Works out the expected count at the very moment of the call, since handed moves on with the next
// read. The document counts as ended once a read came back empty or the bytes handed go past the
// model's end; only then is an unfinished last line a record.
void record_progress(int64_t records) {
    progress_seen.push_back(records);
    bool ended = reader_at_end || handed > expected_model.end;
    progress_expected.push_back(records_complete(expected_model, document, handed, ended));
}

const text_filter_io memory_io = {memory_read, memory_write, record_progress};

// Resets everything a run changes, but not fail_read_at and fail_write_after, which the caller
// sets beforehand. The model must be computed before the filter starts, because record_progress
// consults it during the run.
filter_result run_filter(const std::string& input, size_t read_size, int64_t* records) {
    document = input;
    handed = 0;
    reader_at_end = false;
    written.clear();
    writes_whole_records = true;
    progress_seen.clear();
    progress_expected.clear();
    expected_model = model_convert(input);
    return filter_document(memory_io, read_size, records);
}

// Declared at the top of a test that sets a failure, it lifts both failures again however the
// test's scope is left, so that later tests read and write without them.
struct filter_defaults {
    ~filter_defaults() {
        fail_read_at = -1;
        fail_write_after = SIZE_MAX;
    }
};

// "0123456789" over and over: a cut in the wrong column shows in the digits.
std::string digits(size_t length) {
    std::string text;
    // Position i holds i % 10, so the 81st character is '0' again; that is the "0" left over in
    // the cases of 81 characters.
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('0' + i % 10);
    return text;
}

std::string bytes_from(int first, int last) {
    std::string text;
    // The counter is an int because last may be 0xFF: a counter of one byte would wrap to 0 and
    // the loop would not end.
    for (int byte = first; byte <= last; ++byte) text += static_cast<char>(byte);
    return text;
}

// The lines are given without their padding; records_of turns them into the full records to
// compare with.
struct filter_case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
};

const std::vector<filter_case>& filter_cases() {
    static const std::string d79 = digits(79), d80 = digits(80), d81 = digits(81),
                             d100 = digits(100), d160 = digits(160), d200 = digits(200);
    // A break after a full record still ends a line: 80 characters and CR LF give a second, empty
    // record, 80 without a break give one. With 79 and CR LF, a CR wrongly taken for a blank would
    // fill column 80 and the LF would add an empty record. The control bytes number 10 + 15 + 5 =
    // 30, leaving out LF and the EOF mark; 0x7D to 0xFF are 131 bytes, hence 80 and 51 blanks.
    // Literals are split after \x1A because the hex escape would otherwise swallow a following A
    // to F.
    static const std::vector<filter_case> cases = {
        {"empty document", "", {}},
        {"CR LF", "ABC\r\n", {"ABC"}},
        {"only CR LF", "\r\n", {""}},
        {"bare LF", "A\nB\n", {"A", "B"}},
        {"blank lines", "\n\n\n", {"", "", ""}},
        {"CR CR LF", "A\r\r\nB\r\n", {"A ", "B"}},
        {"lone CR", "A\rB\r\n", {"A B"}},
        {"CR as the last byte", "AB\r", {"AB "}},
        {"only a CR", "\r", {" "}},
        {"no line break at all", "ABC", {"ABC"}},
        {"long text, no line break",
         d200,
         {d200.substr(0, 80), d200.substr(80, 80), d200.substr(160)}},
        {"EOF mark in the middle",
         "AB\r\nCD\x1A"
         "EF\r\nGH\r\n",
         {"AB", "CD"}},
        {"EOF mark first",
         "\x1A"
         "ABC\r\n",
         {}},
        {"EOF mark after a CR", "A\r\x1A\n", {"A "}},
        {"EOF mark between CR and LF", "A\r\x1A\nB", {"A "}},
        {"tab", "A\tB\r\n", {"A B"}},
        {"control bytes",
         bytes_from(0x00, 0x09) + bytes_from(0x0B, 0x19) + bytes_from(0x1B, 0x1F) + "\n",
         {std::string(30, ' ')}},
        {"kept characters",
         bytes_from(0x20, 0x7C) + "\r\n",
         {bytes_from(0x20, 0x6F), bytes_from(0x70, 0x7C)}},
        {"bytes 0x7D and up",
         bytes_from(0x7D, 0xFF) + "\r\n",
         {std::string(80, ' '), std::string(51, ' ')}},
        {"bar kept, braces blanked", "|}~\x7F|\r\n", {"|   |"}},
        {"79 with CR LF", d79 + "\r\n", {d79}},
        {"79 without line break", d79, {d79}},
        {"79 and a lone CR", d79 + "\rX", {d79 + " ", "X"}},
        {"80 with CR LF", d80 + "\r\n", {d80, ""}},
        {"80 with bare LF", d80 + "\n", {d80, ""}},
        {"80 without line break", d80, {d80}},
        {"80 and a lone CR", d80 + "\rX", {d80, " X"}},
        {"81 with CR LF", d81 + "\r\n", {d80, "0"}},
        {"81 without line break", d81, {d80, "0"}},
        {"100 with CR LF", d100 + "\r\n", {d80, d100.substr(80)}},
        {"100 without line break", d100, {d80, d100.substr(80)}},
        {"160 with CR LF", d160 + "\r\n", {d80, d160.substr(80), ""}},
        {"160 without line break", d160, {d80, d160.substr(80)}},
    };
    return cases;
}

// Every fixture read in pieces of every awkward size, so that each CR LF pair
// is split across two reads in one of them.
TEST(TextFilter, FixturesGiveTheirExactRecordsWhateverTheReadSize) {
    for (const filter_case& fixture : filter_cases()) {
        for (size_t read_size : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{80}, size_t{81},
                                 size_t{82}, size_t{161}, FILTER_READ_SIZE}) {
            SCOPED_TRACE(std::string(fixture.name) + ", reads of " + std::to_string(read_size));
            // Starts at a count no run can give, so the empty document passes only if the filter
            // really stores 0.
            int64_t records = -1;
            EXPECT_EQ(run_filter(fixture.input, read_size, &records), filter_result::done);
            EXPECT_EQ(written, records_of(fixture.lines));
            EXPECT_EQ(records, static_cast<int64_t>(fixture.lines.size()));
        }
    }
}

// If the two halves of the pair were counted as two breaks, an empty record would appear between
// AB and CD.
TEST(TextFilter, CrLfSplitAcrossTwoReadsArrivesAsOneLineBreak) {
    int64_t records = 0;
    run_filter("AB\r\nCD\r\n", 3, &records); // reads "AB\r", "\nCD", "\r\n"
    EXPECT_EQ(written, records_of({"AB", "CD"}));
}

std::string random_document(std::mt19937& random, size_t lines) {
    // Line lengths around the record width, every byte value, every kind of break.
    std::uniform_int_distribution<int> length(0, 170), byte(0, 255), kind(0, 9);
    std::string text;
    for (size_t line = 0; line < lines; ++line) {
        for (int i = length(random); i > 0; --i) {
            int value = byte(random);
            // A mark comes up once in 256 bytes and nine of ten are replaced, so about one in 2560
            // bytes stays. With lines of 85 bytes on average that is one in some 30 lines, which
            // lets most of a document be converted before it ends.
            if (value == 0x1A && kind(random) != 0) value = 'x'; // an early end now and then
            text += static_cast<char>(value);
        }
        int ending = kind(random);
        // Of the ten values, six give CR LF, two a bare LF, one CR CR LF and one no break, which
        // joins the line to the next.
        text += ending < 6 ? "\r\n" : ending < 8 ? "\n" : ending < 9 ? "\r\r\n" : "";
    }
    return text;
}

TEST(TextFilter, AgreesWithTheByteByByteFormatOnRandomDocuments) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<size_t> read_sizes(1, 300);
    for (int round = 0; round < 300; ++round) {
        // The documents have 0 to 39 lines, so every fortieth round, beginning with the first,
        // converts an empty one. The generator has a fixed seed, and the trace below names the
        // round that failed.
        std::string input = random_document(random, round % 40);
        size_t read_size = round % 10 == 0 ? FILTER_READ_SIZE : read_sizes(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", reads of " + std::to_string(read_size));
        int64_t records = 0;
        ASSERT_EQ(run_filter(input, read_size, &records), filter_result::done);
        ASSERT_EQ(written, expected_model.bytes);
        EXPECT_EQ(records, static_cast<int64_t>(expected_model.complete_after.size()));
        EXPECT_EQ(progress_seen, progress_expected); // the count never lags behind the reads
        EXPECT_TRUE(writes_whole_records);
    }
}

TEST(TextFilter, ManyRecordsGoToTheWriterInWholeRecords) {
    std::string input;
    // The lengths run from 0 to 89, and the ten from 80 up take two records each. The 10000 lines
    // hold 111 full cycles and ten short lines, so they give 10000 + 1110 = 11110 records.
    for (int i = 0; i < 10000; ++i) input += digits(static_cast<size_t>(i % 90)) + "\r\n";
    int64_t records = 0;
    ASSERT_EQ(run_filter(input, 4096, &records), filter_result::done);
    EXPECT_EQ(written, expected_model.bytes);
    EXPECT_TRUE(writes_whole_records);
    EXPECT_EQ(progress_seen, progress_expected);
}

TEST(TextFilter, AFailedReadOrWriteStopsTheConversion) {
    filter_defaults reset;
    std::string input;
    for (int i = 0; i < 20000; ++i) input += "line\r\n";
    int64_t records = 0;

    // Six reads of 100 bytes succeed and the seventh fails. The 600 bytes handed over by then are
    // 100 lines of six bytes, and the count must include them all.
    fail_read_at = 600;
    EXPECT_EQ(run_filter(input, 100, &records), filter_result::read_failed);
    EXPECT_EQ(records, 100); // the count reached
    fail_read_at = -1;

    // Room for exactly one full output buffer: what fills it is accepted, and the next write must
    // end the run although input is left.
    fail_write_after = FILTER_OUT_RECORDS * RECORD_BYTES;
    EXPECT_EQ(run_filter(input, FILTER_READ_SIZE, &records), filter_result::write_failed);
    EXPECT_EQ(written.size(), FILTER_OUT_RECORDS * RECORD_BYTES);

    fail_write_after = 0; // even the last, partly filled buffer is checked
    EXPECT_EQ(run_filter("one line", FILTER_READ_SIZE, &records), filter_result::write_failed);
}

// --- The conversion with real files --------------------------------------------

void write_whole(const std::string& path, const std::string& content, mode_t mode = 0644) {
    write_file(path, content);
    // The mode is set after the content is in, so that a mode such as 0444 can't hinder the
    // writing. Unlike the mode given when a file is created, it is not cut down by the umask.
    chmod(path.c_str(), mode);
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    // Keeps the permission bits and drops the file type. For a path that can't be examined the
    // zeroed structure gives 0.
    return st.st_mode & 07777;
}

// Puts the names where convert_document looks for them. Up to 12 characters are copied, which
// NOPE\OUT.TXT fills exactly; clearing the arrays first keeps the tail of an earlier, longer name
// from staying behind.
void set_names(const char* input, const char* output) {
    std::memset(in_name, 0, sizeof in_name);
    std::memset(out_name, 0, sizeof out_name);
    std::strncpy(reinterpret_cast<char*>(in_name), input, 12);
    std::strncpy(reinterpret_cast<char*>(out_name), output, 12);
}

// The counter line as it must read: the count ending in column 38, a blank,
// "lines" in columns 40 to 44.
std::string counter_line(long count) {
    std::string digits_text = std::to_string(count);
    // The count is set flush right in the 12 columns 27 to 38, so 12345 gets seven blanks before
    // it. It must not have more than 12 digits, or the unsigned subtraction would wrap.
    return std::string(12 - digits_text.size(), ' ') + digits_text + " lines";
}
std::string counter_on_screen() {
    // Columns 27 to 44 are 18 characters, the length of what counter_line builds, so the two
    // strings can be compared directly.
    return mem_pc_row_text(19, 27, 44);
}

// Gives each test an empty folder of its own as the current directory, because the document names
// are relative, together with a fresh in-memory PC and a known umask.
class ConvertFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "varnett-convert-XXXXXX").string();
        // mkdtemp writes the final name over the X's in pattern, so folder can be taken from it
        // only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        // A fixed mask makes the modes of created files the same whoever runs the tests; the old
        // one is kept for TearDown.
        previous_mask = umask(022);
        mem_pc_install();
        scr_reset_settings();
        // A busy screen behind the box, so that what it covers can be checked.
        scr_fill('x', 1, 1, 80, 25, YELLOW_ON_BLUE);
    }
    void TearDown() override {
        umask(previous_mask);
        // The process must leave the folder before it is removed, or it would stand in a directory
        // that no longer exists and the getcwd of the next SetUp would fail.
        EXPECT_EQ(chdir(previous), 0);
        fs::remove_all(folder);
    }

    // Every name in the folder, so that a left-over temporary file shows.
    std::vector<std::string> listing() const {
        // Sorted, because a directory is read in no particular order and the lists are compared as
        // a whole. fs::relative resolves symbolic links, so a link is listed by the path of its
        // target.
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.push_back(fs::relative(entry.path(), folder).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Returns a copy of the video memory, so a screen taken before a conversion stays as it was
    // while the program draws.
    static std::vector<uint8_t> screen() { return {video_mem, video_mem + SCREEN_BYTES}; }

    std::string folder;
    char previous[PATH_MAX] = {};
    mode_t previous_mask = 0;
};

TEST_F(ConvertFiles, ConvertsTheDocumentAndLeavesTheBoxWithTheFinalCount) {
    write_whole("IN.DOC", "ABC\r\nDEF|}\tG\nlast line");
    std::vector<uint8_t> before = screen();
    set_names("IN.DOC", "OUT.TXT");

    // The second line shows the filter at work: the bar is kept, while the brace and the tab each
    // become a blank, which gives "DEF|  G". The last line has no break and still counts, hence
    // three records.
    ASSERT_EQ(convert_document(), convert_outcome::done);

    EXPECT_EQ(read_file("OUT.TXT"), records_of({"ABC", "DEF|  G", "last line"}));
    EXPECT_EQ(line_count, 3);
    EXPECT_EQ(mem_pc_row_text(18, 29, 50), "CONVERSION in progress");
    EXPECT_EQ(counter_on_screen(), counter_line(3));
    EXPECT_EQ(mem_pc_glyph(26, 17), 0xDA); // single-line frame, 26..53 x 17..20
    EXPECT_EQ(mem_pc_glyph(53, 20), 0xD9);
    // The coloured area reaches two columns and one row beyond the frame on each side. Column 23,
    // just left of it, must still show the x of the background.
    for (int row = 16; row <= 21; ++row)
        for (int column = 24; column <= 55; ++column)
            EXPECT_EQ(mem_pc_attr(column, row), BLACK_ON_GREEN);
    EXPECT_EQ(mem_pc_glyph(23, 16), 'x');
    EXPECT_FALSE(mem_pc_cursor_visible());

    // lower_save must hold what the box covered: putting it back has to give the earlier screen
    // byte for byte, so the area must be saved before the box is drawn over it.
    scr_restore(lower_save, LOWER_SAVE);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(listing(), (std::vector<std::string>{"IN.DOC", "OUT.TXT"}));
}

TEST_F(ConvertFiles, TheCounterShowsExactlyTheRecordsWritten) {
    struct {
        size_t records;
    } cases[] = {{0}, {7}, {12345}, {32768}, {100000}};
    for (auto [records] : cases) {
        SCOPED_TRACE(records);
        // Each line feed is one empty record, so the number of bytes read equals the number of
        // records. No bytes must give an empty file, not one blank record.
        write_whole("IN.DOC", std::string(records, '\n'));
        set_names("IN.DOC", "OUT.TXT");
        ASSERT_EQ(convert_document(), convert_outcome::done);
        EXPECT_EQ(counter_on_screen(), counter_line(static_cast<long>(records)));
        EXPECT_EQ(fs::file_size("OUT.TXT"), records * RECORD_BYTES);
    }
}

TEST_F(ConvertFiles, TheBoxStartsWithTheCountZero) {
    show_progress_box();
    EXPECT_EQ(counter_on_screen(), counter_line(0));
    // Columns 45 to 52 lie between the word "lines" and the frame in column 53, and must have been
    // cleared of the background.
    EXPECT_EQ(mem_pc_row_text(19, 45, 52), std::string(8, ' '));
}

// Generated documents of N lines: the file holds N records of kept bytes, and
// at every showing of the screen the counter matches the bytes read so far.
TEST_F(ConvertFiles, EveryShowingOfTheScreenCountsTheRecordsSoFar) {
    std::mt19937 random(99);
    std::uniform_int_distribution<int> length(0, 200), byte(0, 255), ending(0, 2);
    for (size_t target : {size_t{1}, size_t{3000}, size_t{20000}}) {
        SCOPED_TRACE(target);
        std::string input;
        for (size_t line = 0; line < target; ++line) {
            for (int i = length(random); i > 0; --i) {
                int value = byte(random);
                // Breaks and EOF marks inside a line are replaced, so that the only breaks are
                // those appended below and the document is never cut short. A line of up to 200
                // bytes may still take three records.
                input += static_cast<char>(value == '\r' || value == '\n' || value == 0x1A ? 'q'
                                                                                           : value);
            }
            input += ending(random) ? "\r\n" : "\n";
        }
        model_result model = model_convert(input);
        write_whole("IN.DOC", input);
        set_names("IN.DOC", "OUT.TXT");

        std::vector<std::string> shown, due;
        size_t reads = 0;
        // Makes a frame due at every chance, so that no count is skipped for lack of elapsed time.
        mem_pc_set_display_due(true);
        mem_pc_on_present([&] {
            // The nth showing follows the nth read. With an input of two and a half read sizes,
            // the first two showings stand for one and two full reads, the third for the whole
            // input. A short read already proves the end; if the size is an exact multiple, the
            // full last read does not, and the model must not yet count an unfinished line.
            size_t read = std::min(++reads * FILTER_READ_SIZE, input.size());
            shown.push_back(counter_on_screen());
            due.push_back(counter_line(
                records_complete(model, input, read, reads * FILTER_READ_SIZE > input.size())));
        });
        ASSERT_EQ(convert_document(), convert_outcome::done);
        // The callback refers to variables of this round, so it is taken off before they go out of
        // scope.
        mem_pc_on_present(nullptr);

        EXPECT_EQ(shown, due);
        // Asks for at least one showing per full read; otherwise two equally empty lists would
        // pass the comparison above.
        EXPECT_GE(shown.size(), input.size() / FILTER_READ_SIZE);
        std::string output = read_file("OUT.TXT");
        size_t records = model.complete_after.size();
        // Must hold before the loop, which steps through the output by whole records and indexes
        // into each without a further check.
        ASSERT_EQ(output.size(), RECORD_BYTES * records);
        for (size_t at = 0; at < output.size(); at += RECORD_BYTES) {
            ASSERT_EQ(output.substr(at + 80, 2), "\r\n");
            for (size_t column = 0; column < 80; ++column) {
                unsigned char kept = static_cast<unsigned char>(output[at + column]);
                ASSERT_TRUE(kept >= 0x20 && kept <= 0x7C);
            }
        }
        EXPECT_EQ(output, model.bytes);
        EXPECT_EQ(counter_on_screen(), counter_line(static_cast<long>(records)));
    }
}

// A conversion that ends within one display interval sends no frame of its
// own, however long ago the last one went out: its box goes out with the
// final count from the wait that follows it, after the output is in place.
// Written in place, the box goes out at once, before the old content is
// copied.
TEST_F(ConvertFiles, AConversionWithinTheIntervalShowsOnlyItsEnd) {
    const std::string text = std::string(3 * FILTER_READ_SIZE, 'a') + "\n";
    // The a's give their full records and the line feed ends one more, which holds the rest or is
    // empty if they fill their last record exactly.
    const long records = static_cast<long>(text.size() / 80 + 1);
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "by rename");
        write_whole("IN.DOC", text);
        write_whole("OUT.TXT", "old");
        // A second name for the same file makes the program write in place: a rename would give
        // OUT.TXT a new file and leave SECOND.TXT with the old content.
        if (in_place) fs::create_hard_link("OUT.TXT", "SECOND.TXT");
        set_names("IN.DOC", "OUT.TXT");
        // Lets far more than a display interval pass since the last frame, so the age of that
        // frame alone would allow a new one during the conversion.
        mem_pc_advance_ms(1000);
        std::vector<std::string> shown;
        mem_pc_on_present([&] {
            bool replaced = read_file("OUT.TXT") != "old";
            shown.push_back(counter_on_screen() + (replaced ? " replaced" : " old"));
        });
        ASSERT_EQ(convert_document(), convert_outcome::done);
        // Copied before the pending frame is sent, to tell the frames of the conversion from the
        // one that follows it.
        std::vector<std::string> during = shown;
        display_send_pending();
        mem_pc_on_present(nullptr);

        const std::string final_count = counter_line(records) + " replaced";
        if (in_place)
            EXPECT_EQ(during, (std::vector<std::string>{counter_line(0) + " old"}));
        else
            EXPECT_TRUE(during.empty()) << during.size() << " frames during the conversion";
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), final_count);
        fs::remove("SECOND.TXT");
    }
}

TEST_F(ConvertFiles, AnExistingOutputIsReplacedAndKeepsItsMode) {
    write_whole("IN.DOC", "new\r\n");
    // The old file is much longer than the single new record, so a tail left in place would show.
    // Its mode 0640 differs from the 0644 that a new file gets under the mask 022.
    write_whole("OUT.TXT", std::string(5000, 'o'), 0640);
    set_names("IN.DOC", "OUT.TXT");
    ASSERT_EQ(convert_document(), convert_outcome::done);
    EXPECT_EQ(read_file("OUT.TXT"), records_of({"new"}));
    EXPECT_EQ(mode_of("OUT.TXT"), 0640u);
}

TEST_F(ConvertFiles, ANewOutputIsAnOrdinaryFileUnderTheUmask) {
    write_whole("IN.DOC", "new\r\n");
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        umask(mask);
        // The output must be missing in each round, since an existing one would keep its mode. The
        // expected modes are 0644, 0600 and 0666.
        fs::remove("OUT.TXT");
        set_names("IN.DOC", "OUT.TXT");
        ASSERT_EQ(convert_document(), convert_outcome::done);
        EXPECT_EQ(mode_of("OUT.TXT"), 0666 & ~mask);
    }
}

TEST_F(ConvertFiles, AnOutputThatIsALinkReplacesTheFileItPointsTo) {
    write_whole("IN.DOC", "linked\r\n");
    fs::create_directory("real");
    write_whole("real/target.txt", "old", 0600);
    fs::create_symlink("real/target.txt", "LINK.TXT");
    // The target does not exist yet: the conversion must create it in the folder the link points
    // into and leave the link itself a link.
    fs::create_symlink("real/new.txt", "DANGLE.TXT");

    set_names("IN.DOC", "LINK.TXT");
    ASSERT_EQ(convert_document(), convert_outcome::done);
    EXPECT_TRUE(fs::is_symlink("LINK.TXT"));
    EXPECT_EQ(read_file("real/target.txt"), records_of({"linked"}));
    EXPECT_EQ(mode_of("real/target.txt"), 0600u);

    set_names("IN.DOC", "DANGLE.TXT");
    ASSERT_EQ(convert_document(), convert_outcome::done);
    EXPECT_TRUE(fs::is_symlink("DANGLE.TXT"));
    EXPECT_EQ(read_file("real/new.txt"), records_of({"linked"}));
}

// One pair of names and the outcome it must give. The names go through set_names, so they have at
// most 12 characters.
struct refusal_case {
    const char* name;
    const char* input;
    const char* output;
    convert_outcome outcome;
};

// Each output that cannot be written, found before any file is touched: no box
// on screen, no file created, the old files as they were.
TEST_F(ConvertFiles, AnOutputThatCannotBeWrittenIsRefusedBeforeAnythingIsTouched) {
    write_whole("IN.DOC", "document\r\n");
    write_whole("RO.TXT", "read-only\r\n", 0444);
    fs::create_directory("DIR");
    fs::create_directory("S");
    // Opening a FIFO for writing normally waits until someone reads from it, so an attempt to open
    // it like a file could hang the test.
    ASSERT_EQ(mkfifo("FIFO", 0644), 0);
    fs::create_symlink("IN.DOC", "LINK.DOC");
    fs::create_hard_link("IN.DOC", "HARD.DOC");
    write_whole("lower.doc", "lower\r\n");

    const refusal_case cases[] = {
        {"output in a missing folder", "IN.DOC", "NOPE\\OUT.TXT",
         convert_outcome::output_cant_open},
        {"output is a folder", "IN.DOC", "DIR", convert_outcome::output_cant_open},
        {"output is read-only", "IN.DOC", "RO.TXT", convert_outcome::output_cant_open},
        {"output is not a regular file", "IN.DOC", "FIFO", convert_outcome::output_cant_open},
        {"output below a file", "IN.DOC", "RO.TXT\\X", convert_outcome::output_cant_open},
        {"the input itself", "IN.DOC", "IN.DOC", convert_outcome::output_is_input},
        {"the input through a link", "IN.DOC", "LINK.DOC", convert_outcome::output_is_input},
        {"the input through a hard link", "IN.DOC", "HARD.DOC", convert_outcome::output_is_input},
        {"the input spelt with a folder", "IN.DOC", "S\\..\\IN.DOC",
         convert_outcome::output_is_input},
        {"the input spelt in capitals", "LOWER.DOC", "lower.doc", convert_outcome::output_is_input},
        {"the input vanished", "GONE.DOC", "OUT.TXT", convert_outcome::input_cant_open},
        {"the input is a folder", "DIR", "OUT.TXT", convert_outcome::input_cant_open},
    };
    // The cases share one set of files, which works only because each must leave everything as it
    // found it. The snapshots are taken afresh, so a case that does change something is the one
    // reported.
    for (const refusal_case& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        std::vector<std::string> files = listing();
        std::vector<uint8_t> before = screen();
        set_names(refusal.input, refusal.output);
        EXPECT_EQ(convert_document(), refusal.outcome);
        EXPECT_EQ(listing(), files);
        EXPECT_EQ(screen(), before);
        EXPECT_EQ(read_file("IN.DOC"), "document\r\n");
        EXPECT_EQ(read_file("RO.TXT"), "read-only\r\n");
        EXPECT_EQ(mode_of("RO.TXT"), 0444u);
        EXPECT_EQ(read_file("lower.doc"), "lower\r\n");
    }
}

// A file size limit hit part way: the program must not be killed by SIGXFSZ,
// the old output stays as it was and the temporary file goes.
TEST_F(ConvertFiles, AWriteFailurePartWayLeavesTheOldOutputAsItWas) {
    std::string input;
    for (int i = 0; i < 10000; ++i) input += "line\r\n";
    write_whole("IN.DOC", input);
    write_whole("OUT.TXT", "old output\r\n", 0640);
    std::vector<std::string> files = listing();

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 100000 bytes have room for 1219 records of 82 bytes, while the 10000 lines need 820000,
        // so the limit is met part way. It is set in the child because a lowered hard limit can't
        // normally be raised again.
        struct rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        set_names("IN.DOC", "OUT.TXT");
        convert_outcome outcome = convert_document();
        bool count_shown = counter_on_screen() == counter_line(line_count) && line_count > 0 &&
                           line_count <= 10000;
        // The child is a copy of the running test, so it leaves through _exit: nothing of the test
        // framework's ending or the fixture's clean-up runs twice. The status is all the parent
        // learns of the outcome.
        _exit(outcome == convert_outcome::write_error && count_shown ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file("OUT.TXT"), "old output\r\n");
    EXPECT_EQ(mode_of("OUT.TXT"), 0640u);
    EXPECT_EQ(listing(), files);
}

TEST_F(ConvertFiles, AReadFailureLeavesTheOldOutputAsItWas) {
    // Reading a process's memory from address 0 fails with an I/O error.
    fs::create_symlink("/proc/self/mem", "MEM");
    write_whole("OUT.TXT", "old output\r\n");
    std::vector<std::string> files = listing();
    set_names("MEM", "OUT.TXT");
    EXPECT_EQ(convert_document(), convert_outcome::read_error);
    EXPECT_EQ(read_file("OUT.TXT"), "old output\r\n");
    EXPECT_EQ(listing(), files);
    // The box is already up when the first read fails, and no record has been counted.
    EXPECT_EQ(counter_on_screen(), counter_line(0));
}

// Prepared while the program waits for the user, the first conversion finds
// every buffer it fills already paged in: its reads and copies take no page
// fault of their own. Read into an untouched buffer, the 1 MiB document alone
// would cost the conversion 256 faults. In a child, whose buffers are not yet
// its own, and counted on the converting thread, not the writer.
long conversion_page_faults() {
    // Stays outside the measurement: the faults it takes to page the buffers in are the ones the
    // conversion is meant to be spared.
    prepare_conversion();
    set_names("IN.DOC", "OUT.TXT");
    struct rusage before = {}, after = {};
    getrusage(RUSAGE_THREAD, &before);
    convert_outcome outcome = convert_document();
    getrusage(RUSAGE_THREAD, &after);
    // A failed conversion may take few faults too, so it returns -1, which the caller's check for
    // at least 0 rejects.
    return outcome == convert_outcome::done ? after.ru_minflt - before.ru_minflt : -1;
}

TEST_F(ConvertFiles, AFirstConversionFindsItsBuffersPagedIn) {
    // With the CR LF the document is exactly 1 MiB long.
    write_whole("IN.DOC", std::string(1024 * 1024 - 2, 'x') + "\r\n");
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long faults = conversion_page_faults();
        _exit(write(pipe_ends[1], &faults, sizeof faults) == sizeof faults ? 0 : 1);
    }
    // With the parent's copy of the writing end closed, the read below meets the end of the pipe
    // if the child dies without an answer, instead of waiting forever. The count then stays at -2.
    close(pipe_ends[1]);
    long faults = -2;
    EXPECT_EQ(read(pipe_ends[0], &faults, sizeof faults), static_cast<ssize_t>(sizeof faults));
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_GE(faults, 0) << "the conversion failed";
    EXPECT_LT(faults, 64) << "page faults in the first conversion";
    // Nothing the writer touched in the filter's buffers reached the output.
    std::string records;
    // The line has 1048574 characters: 13107 records take 1048560 of them and the last record gets
    // the remaining 14, padded with 66 blanks.
    for (int record = 0; record < 13107; ++record) records += std::string(80, 'x') + "\r\n";
    records += std::string(14, 'x') + std::string(66, ' ') + "\r\n";
    EXPECT_TRUE(read_file("OUT.TXT") == records);
}

// What a signal handler does mid-conversion: the guarded file is the temporary
// output, and once it is gone the old output is not replaced.
TEST_F(ConvertFiles, TheTemporaryFileIsGuardedWhileItIsWritten) {
    write_whole("IN.DOC", std::string(300000, '\n'));
    write_whole("OUT.TXT", "old output\r\n");
    std::vector<std::string> files = listing();
    std::vector<std::string> during;
    mem_pc_set_display_due(true);
    mem_pc_on_present([&] {
        // Acts on the first frame only. The listing is never empty after that, as it holds at
        // least the input and the old output, and it must be taken before the guard runs, which
        // removes the temporary file.
        if (!during.empty()) return;
        during = listing();
        exit_guard_run();
    });
    set_names("IN.DOC", "OUT.TXT");
    EXPECT_EQ(convert_document(), convert_outcome::write_error);
    mem_pc_on_present(nullptr);

    // Exactly one file more than before the conversion, and the check below finds it by the start
    // of its name.
    ASSERT_EQ(during.size(), files.size() + 1);
    EXPECT_TRUE(std::any_of(during.begin(), during.end(), [](const std::string& name) {
        return name.rfind(".varnett-", 0) == 0;
    }));
    EXPECT_EQ(read_file("OUT.TXT"), "old output\r\n");
    EXPECT_EQ(listing(), files);
}

} // namespace
