#include "panels/panels.h"
#include "panels/shared_screen.h"
#include "screen/scr.h"

void show_again_prompt() {
    // Exactly the rectangle of lower_save, so restoring it removes the prompt.
    scr_fill(FILL_CH, LOWER_SAVE_COLUMN, LOWER_SAVE_ROW, LOWER_SAVE_WIDTH, LOWER_SAVE_HEIGHT,
             WHITE_ON_RED);
    scr_box('D', 'D', 18, 17, 45, 4, WHITE_ON_RED);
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
