// Small text helpers of the report screens: the terminal language, bounded record texts, page
// lines and the error box.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>

#include "mcore/language.h"
#include "mui/msgbox.h"

namespace reporttext {

inline bool english() { return _TerminalLanguage.load() != 0; }
inline const char *tx(const char *en, const char *fa) { return english() ? en : fa; }
// A record's text field read up to its NUL or its width.
inline std::string bounded(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }
// A page line or title (at most 100 characters and a NUL).
inline void put(char *line, const std::string &text) { snprintf(line, 101, "%s", text.c_str()); }
// The error box: title "Error", error type.
inline void error_box(const char *line1, const char *line2, const char *footer) {
    MSG_Generator(line1, line2, footer, tx("Error", "\xce\xd8\xc7"), nullptr, 1);
}

}  // namespace reporttext
