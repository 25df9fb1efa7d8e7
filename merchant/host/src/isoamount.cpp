// Amount texts of host messages.
#include "mhost/isoamount.h"

#include <string.h>

// Drops an amount's leading zeros: "000000012500" becomes "12500", while an empty or all-zero text
// becomes "0".
void ISO_GetAmount(const char *text, int len, char *out) {
    int n = 0;
    while (n < len && text[n]) ++n;
    int s = 0;
    while (s < n && text[s] == '0') ++s;
    if (s == n) {
        strcpy(out, "0");
        return;
    }
    memmove(out, text + s, static_cast<size_t>(n - s));
    out[n - s] = 0;
}
