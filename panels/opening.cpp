// The opening sequence: the backdrop, the introduction, source code and
// shareware panels stacked up and taken down again over timed pauses, and the
// contribution panel that stays on top. Also the staging of panel texts
// through status_text.
#include <cstring>

#include "panels/panels.h"
#include "panels/shared_screen.h"
#include "screen/platform/pc.h"
#include "screen/scr.h"

const char* const CONTACT_LINES[4] = {
    "  VARNETT Shareware Desk",
    "  100 Example Lane",
    "  Anytown, ZZ 00000",
    "  Tel. (555) 555-0142",
};

namespace {

constexpr uint8_t DOUBLE_RULE_CH = 0xCD;
constexpr uint8_t RULE_JOINT_LEFT_CH = 0xC6;
constexpr uint8_t RULE_JOINT_RIGHT_CH = 0xB5;

// An information panel: its frame at (column, row), width x height, the
// attribute of the frame and of the solid interior.
struct info_panel {
    uint8_t column, row, width, height;
    uint8_t frame_attribute, fill_attribute;
};

constexpr info_panel INTRO = {15, 2, 50, 16, BLUE_ON_GREY, GREY_ON_GREY};
constexpr info_panel SOURCE = {5, 4, 33, 8, WHITE_ON_CYAN, CYAN_ON_CYAN};
constexpr info_panel SHAREWARE = {23, 10, 33, 8, WHITE_ON_MAGENTA, MAGENTA_ON_MAGENTA};
constexpr uint8_t CONTRIBUTION_COLUMN = 41;

// A panel with its shadow, two columns to the left of the frame and one row
// below it: what the opening saves before the panel is drawn.
constexpr scr_rect with_shadow(const info_panel& p) {
    return {static_cast<uint8_t>(p.column - 2), p.row, static_cast<uint8_t>(p.width + 2),
            static_cast<uint8_t>(p.height + 1)};
}
constexpr scr_rect INTRO_SAVE = with_shadow(INTRO);
constexpr scr_rect SOURCE_SAVE = with_shadow(SOURCE);
constexpr scr_rect SHAREWARE_SAVE = with_shadow(SHAREWARE);
static_assert(scr_rect_on_screen(INTRO_SAVE) && scr_rect_on_screen(SOURCE_SAVE) &&
              scr_rect_on_screen(SHAREWARE_SAVE));
uint8_t intro_save[scr_rect_bytes(INTRO_SAVE)];
uint8_t source_save[scr_rect_bytes(SOURCE_SAVE)];
uint8_t shareware_save[scr_rect_bytes(SHAREWARE_SAVE)];
constexpr uint8_t CONTRIBUTION_ROW = 16;

constexpr char INTRO_HEADING[] = "V A R N E T T";
constexpr panel_text INTRO_TEXTS[] = {
    {20, 5, BLUE_ON_GREY, "To convert a Wordprocessor document to an  "},
    {17, 6, BLUE_ON_GREY, "ASCII file. The following Wordprocessors are  "},
    {17, 7, BLUE_ON_GREY, "supported:                                    "},
    {27, 8, BLUE_ON_GREY, "1.- WORDPERFECT"},
    {27, 9, BLUE_ON_GREY, "2.- WORDSTAR"},
    {27, 10, BLUE_ON_GREY, "3.- Microsoft WORD"},
    {20, 11, BLUE_ON_GREY, "Several sample files  are included  to run"},
    {17, 12, BLUE_ON_GREY, "this program.  Try it with your Wordprocessor"},
    {17, 13, BLUE_ON_GREY, "and let me know.  DISPLAYWRITE  is one of the "},
    {17, 14, BLUE_ON_GREY, "WPs to be included in the next Version.  Some"},
    {17, 15, BLUE_ON_GREY, "people uses  LOTUS 123  as a WP,  at least my"},
    {17, 16, BLUE_ON_GREY, "boss does, I'll include that too.            "},
};

constexpr panel_text SOURCE_TEXTS[] = {
    {8, 4, WHITE_ON_CYAN, " The Source Code "},
    // The systems it is built and tested for here: Linux, and Windows (under
    // wine); the README names the other POSIX systems it is expected to run
    // on, untested.
    {7, 5, BLACK_ON_CYAN, "In C++20 for Linux and Win32"},
    {7, 6, BLACK_ON_CYAN, "by the VARNETT developers,"},
    {7, 7, BLACK_ON_CYAN, "who let you freely use"},
    {7, 8, BLACK_ON_CYAN, "this code in your own"},
    {7, 9, BLACK_ON_CYAN, "applications."},
};

constexpr panel_text SHAREWARE_TEXTS[] = {
    {26, 10, WHITE_ON_MAGENTA, " SHAREWARE Concept "},
    {25, 11, YELLOW_ON_MAGENTA, "try this program first,  then"},
    {25, 12, YELLOW_ON_MAGENTA, "I'll send you the source code"},
    {25, 13, YELLOW_ON_MAGENTA, "and new versions of the "},
    {25, 14, YELLOW_ON_MAGENTA, "program, including more"},
    {25, 15, YELLOW_ON_MAGENTA, "Wordprocessors."},
};

void draw_frame_and_interior(const info_panel& p) {
    scr_box('D', 'S', p.column, p.row, p.width, p.height, p.frame_attribute);
    scr_fill(BLOCK_CH, p.column + 1, p.row + 1, p.width - 2, p.height - 2, p.fill_attribute);
}

// Two columns to the left of the frame and one row below it.
void draw_shadow(const info_panel& p, uint8_t attribute) {
    uint8_t left = p.column - 2;
    scr_line(BLOCK_CH, 'V', left, p.row + 1, p.height - 1, attribute);
    scr_line(BLOCK_CH, 'V', left + 1, p.row + 1, p.height - 1, attribute);
    scr_line(BLOCK_CH, 'H', left, p.row + p.height, p.width, attribute);
}

template <std::size_t N> void put_texts(const panel_text (&texts)[N]) {
    for (const panel_text& t : texts) put_staged_text(t.text, t.column, t.row, t.attribute);
}

void wait_for_key() {
    dos_read_key_checked();
}

void stage_text(const char* text) {
    std::size_t length = std::strlen(text);
    if (length > 81) length = 81;
    std::memcpy(status_text, text, length);
    status_text[length] = 0;
}

} // namespace

void put_staged_text(const char* text, uint8_t column, uint8_t row, uint8_t attribute) {
    stage_text(text);
    scr_put_text(status_text, column, row, attribute);
}

void show_backdrop() {
    active_page = 0;
    scr_clear(0, YELLOW_ON_BLUE);
    scr_box('D', 'D', 1, 1, 80, 25, YELLOW_ON_BLUE);
    scr_box('S', 'S', 8, 20, 29, 3, YELLOW_ON_BLUE);
    scr_put_text("Press any key to continue", 10, 21, YELLOW_ON_BLUE);
}

void show_intro_panel() {
    const info_panel& p = INTRO;
    draw_frame_and_interior(p);
    scr_line(DOUBLE_RULE_CH, 'H', p.column + 1, p.row + 2, p.width - 2, p.frame_attribute);
    draw_shadow(p, BLACK_ON_BLACK);
    scr_line(RULE_JOINT_LEFT_CH, 'H', p.column, p.row + 2, 1, p.frame_attribute);
    scr_line(RULE_JOINT_RIGHT_CH, 'H', p.column + p.width - 1, p.row + 2, 1, p.frame_attribute);
    // The heading never runs wider than the panel's interior.
    stage_text(INTRO_HEADING);
    status_text[50] = 0;
    scr_put_text(status_text, 19, 3, BLUE_ON_GREY);
    put_texts(INTRO_TEXTS);
}

void show_source_panel() {
    draw_frame_and_interior(SOURCE);
    draw_shadow(SOURCE, BLACK_ON_BLACK);
    put_texts(SOURCE_TEXTS);
}

void show_shareware_panel() {
    draw_frame_and_interior(SHAREWARE);
    draw_shadow(SHAREWARE, BLACK_ON_BLACK);
    put_texts(SHAREWARE_TEXTS);
}

void draw_contribution_panel(uint8_t column, uint8_t row, uint8_t shadow_attribute) {
    const info_panel p = {column, row, 33, 8, WHITE_ON_RED, RED_ON_RED};
    draw_frame_and_interior(p);
    draw_shadow(p, shadow_attribute);
    put_staged_text(" A Contribution of $ 5.00 ", column + 3, row, WHITE_ON_RED);
    put_staged_text("will be very appreciated, send", column + 2, row + 1, YELLOW_ON_RED);
    put_staged_text("a check or money order to:", column + 2, row + 2, YELLOW_ON_RED);
    for (int i = 0; i < 4; ++i)
        put_staged_text(CONTACT_LINES[i], column + 2, static_cast<uint8_t>(row + 3 + i),
                        YELLOW_ON_RED);
}

void show_contribution_panel() {
    draw_contribution_panel(CONTRIBUTION_COLUMN, CONTRIBUTION_ROW, BLACK_ON_BLACK);
}

void run_opening() {
    scr_cursor_off();
    show_backdrop();
    scr_save(intro_save, INTRO_SAVE);
    show_intro_panel();
    wait_for_key();
    scr_save(source_save, SOURCE_SAVE);
    show_source_panel();
    wait_seconds(1);
    scr_save(shareware_save, SHAREWARE_SAVE);
    show_shareware_panel();
    wait_seconds(1);
    show_contribution_panel();
    wait_for_key();

    // Each restore also paints over a corner of the contribution panel with
    // what lay there before, so the panel is drawn again to stay on top.
    scr_restore(shareware_save, SHAREWARE_SAVE);
    show_contribution_panel();
    wait_seconds(1);
    scr_restore(source_save, SOURCE_SAVE);
    wait_seconds(1);
    scr_restore(intro_save, INTRO_SAVE);
    show_contribution_panel();
    wait_seconds(1);
}
