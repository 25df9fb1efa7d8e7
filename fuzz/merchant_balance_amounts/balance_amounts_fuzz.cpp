// The balance inquiry's field 54 (the answer's additional amounts), read into the balance and
// the amount available in each of the three ways. The first byte chooses the way; the field is
// copied to a buffer of its exact length, so a read past it is reported.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mhost/purchasevars.h"
#include "purchase/balance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int how = data[0] % 3;
    const size_t n = size - 1;
    char *field = static_cast<char *>(malloc(n ? n : 1));
    if (n) memcpy(field, data + 1, n);
    fnBBalance_ReadAmounts(field, static_cast<int>(n), how);
    // Both texts end inside their 20 bytes.
    if (!memchr(RemainingAmount, 0, sizeof RemainingAmount) || !memchr(AvailableBalance, 0, sizeof AvailableBalance))
        abort();
    if (how == BALANCE_F54_WALLET && AvailableBalance[0]) abort();
    free(field);
    return 0;
}
