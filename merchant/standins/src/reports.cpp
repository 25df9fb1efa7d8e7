// Stand-ins for the reports' account and reprint entries (see mstandin/reports.h).
#include "mstandin/reports.h"

#include <string.h>

#include "mstandin/hubscript.h"

// Account calls whose results the hub can script, with 1 as the default here and the index found
// in the table as the default of the lookup. Masking is computed without a script.
int fnTermAccMng_DisplayActiveAccountInfo(void) {
    return standin_hub::scripted_call("fnTermAccMng_DisplayActiveAccountInfo", 1);
}
int fnTermAccMng_GetActiveAccountIndex(const TerminalAccountRecord *table, int count) {
    int found = -1;
    // The first active entry wins; a null table or no active entry leaves -1.
    for (int i = 0; table && i < count && found < 0; ++i)
        if (table[i].active == '1') found = i;
    return standin_hub::scripted_call("fnTermAccMng_GetActiveAccountIndex", found, std::to_string(count));
}
void fnTermAccMng_MaskAccountNumber(const char *number, char *out) {
    size_t n = number ? strnlen(number, 24) : 0;
    // Keeps the first and last four characters: 1234567890 becomes 1234**7890. With the ending
    // zero, out may need 25 bytes.
    for (size_t i = 0; i < n; ++i) out[i] = (i < 4 || i + 4 >= n) ? number[i] : '*';
    out[n] = 0;
}
