// The settlement of an approval (see mhost/settle.h).
#include "mhost/settle.h"

#include <string.h>

#include <string>

#include "hostfields.h"
#include "hosttext.h"
#include "mdevice/vqprinter.h"
#include "mhost/advice.h"
#include "mhost/journal_log.h"
#include "mhost/reversal.h"

using namespace hostfields;

namespace {

struct Key {
    std::string trace6, date, time, datetime10;
};

Key key_of(const IsoMessage *request) {
    Key k;
    k.trace6 = text(request, 11).substr(0, 6);
    k.date = text(request, 13);
    k.time = text(request, 12);
    k.datetime10 = k.date.substr(0, 4) + k.time.substr(0, 6);
    return k;
}

// Stores the advice and runs the sender's checks on what was stored: SETTLE_KEPT when stored
// and sendable; otherwise nothing of it is left (as far as the medium lets it go).
int store_advice(const SettleInput &in, const Key &k) {
    if (trnMng_SaveVerify(in.request, in.answer, in.receipt) <= 0) {
        Ver_RemoveAdviceFor(k.trace6.c_str(), k.datetime10.c_str());  // a slot half written
        return SETTLE_STORAGE;
    }
    AdviceRecord stored;
    if (!Ver_FindAdviceFor(k.trace6.c_str(), k.datetime10.c_str(), &stored)) return SETTLE_STORAGE;
    if (const char *notice = ADV_CheckRecord(&stored)) {
        PrintLog_OnlyForRelease("Settle: advice refused (%s)", notice);
        Ver_RemoveAdviceFor(k.trace6.c_str(), k.datetime10.c_str());
        return SETTLE_REFUSED;
    }
    return SETTLE_KEPT;
}

int not_kept(const SettleInput &in, const Key &k, bool advised, bool goods, int why) {
    if (goods && in.undoGoods) in.undoGoods();
    if (advised) Ver_RemoveAdviceFor(k.trace6.c_str(), k.datetime10.c_str());
    // The reversal stays: it undoes the sale at the switch.
    if (in.notDone) in.notDone(why);
    if (in.wipeCard) in.wipeCard();
    return why;
}

}  // namespace

const char *Settle_StorageMessage() {
    static std::string shown;
    shown = hosttext::pick(SETTLE_STORAGE_EN, SETTLE_STORAGE_FA);
    return shown.c_str();
}

int Settle_Approval(const SettleInput &in) {
    const Key k = key_of(in.request);
    bool advised = false;
    if (in.advise) {
        const int r = store_advice(in, k);
        if (r != SETTLE_KEPT) return not_kept(in, k, false, false, r);
        advised = true;
    }
    bool goods = false;
    if (in.storeGoods) {
        if (in.storeGoods() != 0) return not_kept(in, k, advised, false, SETTLE_STORAGE);
        goods = true;
    }
    // The commit point.
    int logged = in.journal ? 0 : -1;
    if (in.walletJournal) logged = ISO_CreateChargeWalletLog(in.walletJournal);
    if (logged >= 0 && in.journal) logged = ISO_CreateLog(in.journal);
    if (logged < 0) {
        PrintLog_OnlyForRelease("Settle: journal not written (%d)", logged);
        return not_kept(in, k, advised, goods, SETTLE_STORAGE);
    }
    // Kept. A reversal left by a failure here is cleared by the reversal sender, which finds the
    // sale in the journal.
    if (in.reversal) {
        // The pending record may be another request's (a chained exchange's, whose own reversal
        // stays until this sale is kept): only this request's reversal left is a failure.
        REV_Remove(k.date.c_str(), k.time.c_str(), k.trace6.c_str());
        REV_Remove_SecondOne(k.date.c_str(), k.time.c_str(), k.trace6.c_str());
        if (REV_HoldsFor(k.trace6.c_str(), k.datetime10.c_str())) PrintLog_OnlyForRelease("Settle: reversal kept");
    }
    if (in.print) in.print();
    if (advised && in.sendAdvices) in.sendAdvices();
    if (in.wipeCard) in.wipeCard();
    return SETTLE_KEPT;
}
