// Journal writers.
#include "mhost/journal_log.h"

#include <string.h>

#include <memory>
#include <string>

#include "core/records.h"
#include "core/roller.h"
#include "device/vqfile.h"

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

namespace {

// Walks one journal, newest record first, until `match` holds for a record: 1 found, 0 not (or
// no journal), -1 the journal cannot be opened.
template <typename Record, typename Match>
int journal_holds(const char *name, int max, Match match) {
    if (Vqfexist(name) != 0) return 0;  // no journal: nothing kept in it
    const int h = Roller_Open(name, max);
    if (h < 0) return -1;
    const int held = Roller_Count(h);
    Roller_Last(h);
    auto r = std::make_unique<Record>();  // kept off the stack (a journal record is 4,476 bytes)
    int found = 0;
    for (int i = 0; i < held && !found && Roller_Read(h, r->raw, static_cast<int>(sizeof r->raw)) == 0; ++i)
        found = match(r->f) ? 1 : 0;
    Roller_Close(h);
    return found;
}

// The answer of both journals: a sale paid from the charge wallet is journalled in the
// charge-wallet journal only, any other in the transaction journal. 1 when either holds it; -1
// when neither does and one cannot be read.
template <typename MatchSale, typename MatchWallet>
int either_journal_holds(MatchSale sale, MatchWallet wallet) {
    const int a = journal_holds<TransactionRecord>(FN_JOURNAL, JOURNAL_MAX, sale);
    if (a > 0) return 1;
    const int b = journal_holds<ChargeWalletRecord>(FN_CW_JOURNAL, CW_JOURNAL_MAX, wallet);
    if (b > 0) return 1;
    return a < 0 || b < 0 ? -1 : 0;
}

std::string text_of(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }

}  // namespace

int ISO_LogHolds(const char *trace, const char *rrn) {
    if (!trace || !rrn) return 0;
    const std::string want_trace(trace, strnlen(trace, 6)), want_rrn = reference(rrn, 13);
    // A reference that normalises to nothing (none sent, or all zeros) is a value like any other:
    // the journal holds it the same way (empty, or as the zeros themselves).
    if (want_trace.size() != 6) return 0;
    return either_journal_holds(
        [&](const TransactionFields &f) {
            return memcmp(f.stan, want_trace.data(), 6) == 0 && reference(f.rrn, sizeof f.rrn) == want_rrn;
        },
        [&](const ChargeWalletFields &f) {
            return memcmp(f.stan, want_trace.data(), 6) == 0 && reference(f.rrn, sizeof f.rrn) == want_rrn;
        });
}

int ISO_LogHoldsSale(const char *trace, const char *pan) {
    if (!trace) return 0;
    const std::string want_trace(trace, strnlen(trace, 6)), want_pan = pan ? text_of(pan, 20) : std::string();
    if (want_trace.size() != 6) return 0;
    return either_journal_holds(
        [&](const TransactionFields &f) {
            return memcmp(f.stan, want_trace.data(), 6) == 0 &&
                   (want_pan.empty() || text_of(f.pan, sizeof f.pan) == want_pan);
        },
        // A wallet record names a card only for the wallet's own credit; a wallet-paid sale's
        // reversal names the wallet's fixed card number, which its record does not keep.
        [&](const ChargeWalletFields &f) {
            const std::string held = text_of(f.pan, sizeof f.pan);
            return memcmp(f.stan, want_trace.data(), 6) == 0 && (held.empty() || want_pan.empty() || held == want_pan);
        });
}
