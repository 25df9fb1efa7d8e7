// Attribute text of a serial port: baud, data bits, parity, stop bits.
#include "os/serial.h"

#include <string.h>

#include "korva_err.h"

namespace {

// A whole decimal field of at most 6 digits; -1 otherwise.
int field_number(const char *p, size_t n) {
    // Six digits are enough for 115200, and they keep the value at 999999 or less, so the sum
    // below cannot overflow an int.
    if (n == 0 || n > 6) return -1;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

}  // namespace

// Cuts the text at its commas first, then checks each field. The result is written only after all
// four have passed, so a refused text leaves *out as it was.
extern "C" int serial_parse_attr(const char *text, SerialAttr *out) {
    if (!text || !out) return ERR_OS_BAD_ARG;
    const char *f[4];
    size_t len[4];
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        const char *comma = strchr(p, ',');
        if (i < 3 && !comma) return ERR_OS_BAD_ARG;  // fewer than three commas
        if (i == 3 && comma) return ERR_OS_BAD_ARG;  // more than three
        f[i] = p;
        // The fields are not copied or ended by a NUL, so each needs its length: "9600,8,N,1"
        // gives 4, 1, 1 and 1.
        len[i] = comma ? static_cast<size_t>(comma - p) : strlen(p);
        if (len[i] == 0) return ERR_OS_BAD_ARG;  // a missing field
        p = comma ? comma + 1 : p + len[i];
    }
    // A field that is no number comes back as -1 and falls to the default with the unlisted
    // speeds.
    int baud = field_number(f[0], len[0]);
    switch (baud) {
        case 115200: case 57600: case 38400: case 19200:
        case 9600: case 4800: case 2400: case 1200: break;
        default: return ERR_OS_BAD_ARG;
    }
    int data = field_number(f[1], len[1]);
    if (data != 7 && data != 8) return ERR_OS_BAD_ARG;
    // Without this check "Even" would pass on its first letter.
    if (len[2] != 1) return ERR_OS_BAD_ARG;
    char parity;
    switch (f[2][0]) {
        case 'N': case 'n': parity = 'n'; break;
        case 'E': case 'e': parity = 'e'; break;
        case 'O': case 'o': parity = 'o'; break;
        default: return ERR_OS_BAD_ARG;
    }
    int stop = field_number(f[3], len[3]);
    if (stop != 1 && stop != 2) return ERR_OS_BAD_ARG;
    *out = SerialAttr{baud, data, parity, stop};
    return 0;
}
