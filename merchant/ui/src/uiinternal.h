// Calls shared by the UI framework's own files.
#pragma once

#include <stdint.h>

#include "mui/msgbox.h"

/* MSG_Generator; the lines are left out of the trace when trace_lines is false (a form's text). */
int16_t msg_box(const char *line1, const char *line2, const char *line3, const char *title,
                MsgCallback callback, int type, bool trace_lines);
