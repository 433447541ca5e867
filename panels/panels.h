// The fixed screens around the conversion: banner and work area, opening
// sequence, help panel, again prompt, farewell panel, and the timed pause.
#pragma once

#include <cstdint>

// Title bar and clock.
extern char date_text[12];
extern char time_text[10];
void show_title_bar();
void clear_work_area();
void stamp_date_time();

// Opening sequence.
void run_opening();
void show_backdrop();
void show_intro_panel();
void show_source_panel();
void show_shareware_panel();
void show_contribution_panel();

// The contact lines shared by the contribution and farewell panels.
extern const char* const CONTACT_LINES[4];
// The contribution panel with its frame at (column, row): on the backdrop
// with a black shadow, and moved up and left with a grey one as the farewell.
void draw_contribution_panel(uint8_t column, uint8_t row, uint8_t shadow_attribute);

// Panel texts go through status_text: copied in (at most 81 characters and a
// zero), then written from there.
// A fixed text of a panel and where it stands.
struct panel_text {
    uint8_t column, row, attribute;
    const char* text;
};

void put_staged_text(const char* text, uint8_t column, uint8_t row, uint8_t attribute);

// Help panel.
void show_help();

// Again prompt and farewell.
void show_again_prompt();
void show_farewell();

// Timed pause: returns at the n-th change of the local clock's second.
void wait_seconds(int16_t n);
