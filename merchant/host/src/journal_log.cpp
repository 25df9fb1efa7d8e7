// Journal writers.
#include "mhost/journal_log.h"

#include <string.h>

#include "core/records.h"
#include "core/roller.h"

namespace {

int append(const char *name, int max, unsigned char *rec, int size) {
    if (!rec) return -6001;
    memcpy(rec, REC_TAG_V2, REC_TAG_SIZE);
    int h = Roller_Open(name, max);
    if (h < 0) return -10;
    int r = Roller_Write(h, rec, size);
    Roller_Close(h);
    return r;
}

}  // namespace

int ISO_CreateLog(TransactionRecord *rec) {
    return append(FN_JOURNAL, JOURNAL_MAX, rec ? rec->raw : nullptr, TRN_RECORD_SIZE);
}

int ISO_CreateChargeWalletLog(ChargeWalletRecord *rec) {
    return append(FN_CW_JOURNAL, CW_JOURNAL_MAX, rec ? rec->raw : nullptr, CW_RECORD_SIZE);
}
