// Record rules of a purchase id.
#include "purchase/purchaseid.h"

#include <string.h>

#include "core/filemng.h"

namespace {

size_t width_len(const char *p, size_t width) { return strnlen(p, width); }

bool positive_amount(const char *p, size_t width) {
    size_t n = width_len(p, width);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        any = any || p[i] != '0';
    }
    return any;
}

}  // namespace

extern "C" int PurchaseIdHasAmount(const char *id) {
    if (!id) return 0;
    if (id[0] == '1' || id[0] == '2' || id[0] == '9') return 1;
    for (int i = 0; i < PurchaseIdsCount && i < PURCHASEID_CAP; ++i) {
        const PurchaseIdRecord &r = _PurchaseIdsInfo[i];
        if (strncmp(r.purchaseId, id, sizeof r.purchaseId) == 0 && positive_amount(r.amount, sizeof r.amount))
            return 1;
    }
    return 0;
}

extern "C" int CheckPurchaseIdInfoValidity(const PurchaseIdRecord *rec) {
    if (!rec) return 0;
    if (width_len(rec->purchaseId, sizeof rec->purchaseId) != 30) return 0;
    size_t amount = width_len(rec->amount, sizeof rec->amount);
    if (amount > 15) return 0;
    size_t t1 = width_len(rec->dateTime1, sizeof rec->dateTime1), t2 = width_len(rec->dateTime2, sizeof rec->dateTime2);
    if (t1 < 1 || t1 > 14 || t2 < 1 || t2 > 14) return 0;
    char id[31];
    memcpy(id, rec->purchaseId, 30);
    id[30] = 0;
    if (!PurchaseIdHasAmount(id)) return 1;
    size_t lead = 0;
    while (lead < amount && rec->amount[lead] == '0') ++lead;
    if (lead == amount) return 0;  // empty or all zeros
    for (size_t i = lead; i < amount; ++i)
        if (rec->amount[i] < '0' || rec->amount[i] > '9') return 0;
    return amount - lead <= 12 ? 1 : 0;
}
