// The parts of the main loop that its tests drive one by one: the form's
// screens, the validation and the row-25 messages of each conversion outcome,
// with the data they share. The main loop (main_flow/main_loop.cpp) defines
// them; the product itself reaches them only through varnett_main.
#pragma once

#include <cstdint>

#include "main_flow/main_flow.h"

extern uint8_t in_shown[13];
extern uint8_t out_shown[13];
extern bool in_bad;
extern bool out_bad;

void show_hint_line();
void show_file_form();
void show_form_errors();
// Opens the document named by in_name and keeps it open for the conversion
// that follows; checks the output name. Sets in_bad and out_bad.
void open_document_and_check_names();

// After a conversion that could not start: says why on row 25 and marks the
// name to type again (sets in_bad or out_bad), so that the form empties it.
// False when the conversion ran.
bool show_refusal_and_mark_name(convert_outcome outcome);
// After a conversion that stopped part way: says why on row 25 while the
// again prompt is up. Nothing for a conversion that finished.
void show_conversion_failure(convert_outcome outcome);
