// The title bar on row 1 with the date and time of the moment it is drawn,
// and the framed work area beneath it.
#include <cstdio>
#include <cstring>

#include "panels/panels.h"
#include "panels/shared_screen.h"
#include "screen/platform/pc.h"
#include "screen/scr.h"

char date_text[12];
char time_text[10];

namespace {

// One character longer than the row: the last blank runs on to column 1 of
// row 2, where the work area's frame covers it.
constexpr char BANNER_TEXT[] =
    "                  V A R N E T T                                                  ";
static_assert(sizeof BANNER_TEXT - 1 == 81);

// Copies the formatted characters only, as many as snprintf reports (no more
// than fit); the zeros already in the field end the text.
void copy_without_terminator(char* field, std::size_t room, const char* formatted, int length) {
    if (length < 0) return;
    std::size_t count = static_cast<std::size_t>(length);
    if (count > room - 1) count = room - 1;
    std::memcpy(field, formatted, count);
}

} // namespace

void stamp_date_time() {
    // One reading gives a date and a time that belong together, even at midnight.
    pc_clock now;
    read_local_clock(&now);

    char formatted[12];
    int length = std::snprintf(formatted, sizeof formatted, "%2d/%2d/%4d", now.month, now.day,
                               now.year + 1900);
    copy_without_terminator(date_text, sizeof date_text, formatted, length);
    length =
        std::snprintf(formatted, sizeof formatted, "%2d:%2d:%2d", now.hour, now.minute, now.second);
    copy_without_terminator(time_text, sizeof time_text, formatted, length);
}

void show_title_bar() {
    std::memcpy(status_text, BANNER_TEXT, 81);
    status_text[81] = 0;
    scr_put_text(status_text, 1, 1, BLACK_ON_GREY);
    scr_paint(18, 1, 45, WHITE_ON_RED);
    stamp_date_time();
    scr_put_text(date_text, 6, 1, BLACK_ON_GREY);
    scr_put_text(time_text, 66, 1, BLACK_ON_GREY);
}

void clear_work_area() {
    scr_fill(FILL_CH, 1, 2, 80, 23, YELLOW_ON_BLUE);
    scr_box('D', 'S', 1, 2, 80, 23, YELLOW_ON_BLUE);
}
