// JSON text of the test drivers' output: quotes and backslashes escaped, control and non-ASCII
// bytes as \u00XX.
#pragma once

#include <stdio.h>

#include <string>

inline std::string json_text(const std::string &s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x80) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}
