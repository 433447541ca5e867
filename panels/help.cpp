// The help panel that /H opens over the file-name form: what each field
// takes, until ESC gives back the screen beneath it.
#include "panels/panels.h"
#include "screen/platform/pc.h"
#include "screen/scr.h"

namespace {

// The panel fills this rectangle exactly; what lay there comes back on ESC.
constexpr scr_rect HELP_PANEL = {14, 3, 53, 21};
static_assert(scr_rect_on_screen(HELP_PANEL));
uint8_t help_save[scr_rect_bytes(HELP_PANEL)];

// The explanations of column 33 are all 28 characters, so each ends in
// column 60 like the rule and the line of row 8.
constexpr panel_text HELP_TEXTS[] = {
    {20, 8, BLACK_ON_GREEN, "You can type in Uppercase  or  Lowercase,"},
    {20, 9, BLACK_ON_GREEN, "the program UPPERCASEs everything."},
    {20, 11, YELLOW_ON_GREEN, "INPUT File"},
    {33, 11, BLACK_ON_GREEN, "Type in INPUT file name, use"},
    {33, 12, BLACK_ON_GREEN, "Backspace or Delete to  edit"},
    {33, 13, BLACK_ON_GREEN, "this name, then press ENTER."},
    {20, 14, YELLOW_ON_GREEN, "OUTPUT File"},
    {33, 14, BLACK_ON_GREEN, "Type in OUTPUT file name,use"},
    {33, 15, BLACK_ON_GREEN, "Backspace or Delete to  edit"},
    {33, 16, BLACK_ON_GREEN, "then press ENTER.           "},
    {20, 17, YELLOW_ON_GREEN, "Help"},
    {33, 17, BLACK_ON_GREEN, "Type /H, then press ENTER to"},
    {33, 18, BLACK_ON_GREEN, "get this screen.            "},
    {20, 19, YELLOW_ON_GREEN, "Quit"},
    {33, 19, BLACK_ON_GREEN, "Type /Q, then press ENTER.  "},
    {32, 21, WHITE_ON_GREEN, "ESC = Main Menu"},
};

void draw_help_panel() {
    scr_fill(FILL_CH, HELP_PANEL, BLACK_ON_GREEN);
    scr_box('S', 'S', 17, 4, 47, 19, BLACK_ON_GREEN);
    scr_put_text("VARNETT Format", 26, 5, BLACK_ON_GREEN);
    scr_put_text("Help Screen", 34, 6, BLACK_ON_GREEN);
    scr_fill(RULE_CH, 20, 7, 41, 1, BLACK_ON_GREEN);
    for (const panel_text& t : HELP_TEXTS) scr_put_text(t.text, t.column, t.row, t.attribute);
}

// The two codes of a function or cursor key are read one by one, so a key
// whose scan code is 27 closes the panel as ESC does.
void wait_for_escape() {
    while (dos_read_key_checked() != ESC_CH) {
    }
}

} // namespace

void show_help() {
    scr_save(help_save, HELP_PANEL);
    draw_help_panel();
    scr_cursor_off();
    wait_for_escape();
    scr_restore(help_save, HELP_PANEL);
    scr_cursor_on();
}
