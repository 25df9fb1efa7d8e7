// Journal writers.
#include "mhost/journal_log.h"

#include <string.h>

#include <memory>
#include <string>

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

// A reference as the digits that matter: blanks and leading zeros dropped.
std::string reference(const char *text, size_t width) {
    std::string s(text, strnlen(text, width));
    s.erase(0, s.find_first_not_of(" 0"));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

}  // namespace

int ISO_CreateLog(TransactionRecord *rec) {
    return append(FN_JOURNAL, JOURNAL_MAX, rec ? rec->raw : nullptr, TRN_RECORD_SIZE);
}

int ISO_CreateChargeWalletLog(ChargeWalletRecord *rec) {
    return append(FN_CW_JOURNAL, CW_JOURNAL_MAX, rec ? rec->raw : nullptr, CW_RECORD_SIZE);
}

int ISO_LogHolds(const char *trace, const char *rrn) {
    if (!trace || !rrn) return 0;
    const std::string want_trace(trace, strnlen(trace, 6)), want_rrn = reference(rrn, 13);
    // A reference that normalises to nothing (none sent, or all zeros) is a value like any other:
    // the journal holds it the same way (empty, or as the zeros themselves).
    if (want_trace.size() != 6) return 0;
    const int h = Roller_Open(FN_JOURNAL, JOURNAL_MAX);
    if (h < 0) return -1;
    const int held = Roller_Count(h);
    Roller_Last(h);
    auto r = std::make_unique<TransactionRecord>();  // 4,476 bytes: kept off the stack
    int found = 0;
    for (int i = 0; i < held && !found && Roller_Read(h, r->raw, TRN_RECORD_SIZE) == 0; ++i)
        found = memcmp(r->f.stan, want_trace.data(), 6) == 0 && reference(r->f.rrn, sizeof r->f.rrn) == want_rrn;
    Roller_Close(h);
    return found;
}
