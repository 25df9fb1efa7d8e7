// The allowed-lengths text of a PIN request (see ped_core/ped_pin.h).
#include <string.h>

#include "ped_core/ped_pin.h"

extern "C" {

// Parses a comma-separated list into distinct lengths in list order, returns their number and sets
// limit to the largest. Items that are not one to three digits are skipped, and a single 0 is
// exempt from minLen. With minLen 4 and maxLen 8, "0,4,6,6,3,12" gives 0, 4, 6 and limit 6. Null
// or empty text gives 0 for both.
int PedParsePinLengths(const char *text, int maxLen, int minLen, int *lengths, int *limit) {
    int n = 0, top = 0;
    if (text) {
        const char *p = text;
        while (*p) {
            const char *end = strchr(p, ',');
            size_t len = end ? (size_t)(end - p) : strlen(p);
            bool digits = len > 0 && len <= 3;
            for (size_t i = 0; digits && i < len; i++) digits = p[i] >= '0' && p[i] <= '9';
            if (digits) {
                int v = 0;
                for (size_t i = 0; i < len; i++) v = v * 10 + (p[i] - '0');
                bool zero = len == 1 && p[0] == '0';
                bool keep = v <= maxLen && (zero || (v >= minLen && v > 0));
                for (int i = 0; keep && i < n; i++) keep = lengths[i] != v;
                if (keep && n < PED_PIN_LENGTHS_MAX) {
                    lengths[n++] = v;
                    if (v > top) top = v;
                }
            }
            if (!end) break;
            p = end + 1;
        }
    }
    if (limit) *limit = top;
    return n;
}

}  // extern "C"
