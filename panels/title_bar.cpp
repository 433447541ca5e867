#include "panels/panels.h"
// (being written)
char date_text[12];
char time_text[10];
void show_title_bar() {}
void clear_work_area() {}
void stamp_date_time() {}
