// Field 48 of a settlement-total or sum answer: the per-account records it fills.
// Input: one byte for the number of records wanted, one for the kind, then the field's text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "reports/settlement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int wanted = data[0] % 13, kind = data[1] % 3;
    // The field exactly as long as its data, so that reading past it is caught.
    char *field = static_cast<char *>(malloc(size - 2 ? size - 2 : 1));
    memcpy(field, data + 2, size - 2);
    AccountSumRecord out[SETTLEMENT_SUM_MAX];
    int total = Settlement_ParseSums(field, static_cast<int>(size - 2), wanted, kind, kind == 1, "1403/12/22",
                                     "1403/12/01", "1403/12/22", out);
    if (total < 0) abort();
    for (const AccountSumRecord &r : out) {
        // Every text ends inside its field; amounts hold at most 12 digits.
        if (!memchr(r.totalAmount, 0, sizeof r.totalAmount) || strlen(r.totalAmount) > 12) abort();
        if (!memchr(r.paidAmount, 0, sizeof r.paidAmount) || strlen(r.paidAmount) > 12) abort();
        if (!memchr(r.subsidyAmount, 0, sizeof r.subsidyAmount) || strlen(r.subsidyAmount) > 12) abort();
        if (!memchr(r.iban, 0, sizeof r.iban) || !memchr(r.name, 0, sizeof r.name)) abort();
        if (!memchr(r.accountNumber, 0, sizeof r.accountNumber) || r.count < 0) abort();
    }
    free(field);
    return 0;
}
