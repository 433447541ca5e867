// What the program's screens say, as the end-to-end tests look for it, and
// where the form's fields stand. Written down here as a user reads them on
// the screen, not taken from the program, so that a changed text fails.
#pragma once

// The hint on row 25 while the form waits for names.
constexpr const char* FORM_HINT_TEXT =
    "Type INPUT File and push ENTER, then Type OUTPUT File and Push ENTER";
// The opening: the key box under the intro panel, and the panel at the
// second key wait.
constexpr const char* INTRO_KEY_TEXT = "Press any key to continue";
constexpr const char* CONTRIBUTION_TEXT = "A Contribution of $ 5.00";
// The help panel: its title, and its last line, which tells how to close it.
constexpr const char* HELP_TITLE_TEXT = "Help Screen";
constexpr const char* HELP_CLOSE_TEXT = "ESC = Main Menu";
constexpr const char* AGAIN_PROMPT_TEXT = "Do you want to shoot another Document";
constexpr const char* PROGRESS_BOX_TEXT = "CONVERSION in progress";
constexpr const char* INPUT_CANT_OPEN_TEXT = " INPUT File Can't be Open ";
// The notice in a window smaller than 80x25, whatever its size.
constexpr const char* SMALL_WINDOW_TEXT = "VARNETT needs a terminal of at least 80x25";

// The form's two fields, on row 9 from columns 23 and 45 (0-based 8, 22 and
// 44), 12 cells each.
constexpr int FIELD_ROW0 = 8;
constexpr int INPUT_COL0 = 22;
constexpr int OUTPUT_COL0 = 44;
constexpr int FIELD_WIDTH = 12;

// One record of the output: 80 characters, then CR LF.
constexpr int RECORD_BYTES = 82;
