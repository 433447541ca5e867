// The again prompt after a conversion, in the rectangle that lower_save
// keeps, and the farewell: the contribution panel on a black screen.
#include "panels/panels.h"
#include "panels/shared_screen.h"
#include "screen/scr.h"

namespace {

constexpr scr_rect AGAIN_FRAME = {18, 17, 45, 4};
static_assert(scr_rect_contains(LOWER_SAVE, AGAIN_FRAME),
              "restoring lower_save removes the prompt");

} // namespace

void show_again_prompt() {
    // Exactly the rectangle of lower_save, so restoring it removes the prompt.
    scr_fill(FILL_CH, LOWER_SAVE, WHITE_ON_RED);
    scr_box('D', 'D', AGAIN_FRAME.column, AGAIN_FRAME.row, AGAIN_FRAME.width, AGAIN_FRAME.height,
            WHITE_ON_RED);
    scr_put_text("Do you want to shoot another Document", 22, 18, WHITE_ON_RED);
    scr_put_text("    ENTER = Continue   ESC = Quit", 22, 19, WHITE_ON_RED);
}

void show_farewell() {
    scr_clear(active_page, BLACK_ON_BLACK);
    draw_contribution_panel(21, 6, GREY_ON_GREY);
    // Black blanks on the black screen: they show nothing and leave the
    // cursor below the panel, at column 39 of row 15.
    put_staged_text("                ", 23, 15, BLACK_ON_BLACK);
    wait_seconds(2);
    scr_cursor_on();
}
