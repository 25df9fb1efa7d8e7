// Helpers shared by the settings sources: texts by language, the record write, the boxes.
#pragma once

#include <stddef.h>

// The English text, or the Persian one (Windows-1256) while the terminal language is 0.
const char *settings_tr(const char *en, const char *fa);
// Compares n bytes without stopping at the first difference.
bool settings_equal(const char *a, const char *b, size_t n);
// The terminal clock as "YYYYMMDDhhmm" (12 characters and a NUL).
void settings_now_text(char out[13]);
// Writes the configuration in memory to F2.DAT: true when written.
bool settings_write_config();
// "Error" / "General Failure" under "Message".
void settings_general_failure();
// "Too many wrong" / "password was entered" under "Error".
void settings_locked_box();
