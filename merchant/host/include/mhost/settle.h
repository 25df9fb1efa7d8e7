/* The settlement of an approval: the one routine every flow that gets an approved answer calls
 * to keep it (advice, goods, journal record) or to leave it to its reversal.
 *
 * One order: the advice is stored (when the flow advises) and checked with the advice sender's
 * own checks; the goods are filed (PINs bought); the journal record is appended, which is the
 * commit point; the reversal is removed, pending or listed; the receipts are printed; the advices
 * are sent; the card data are wiped.
 *
 * Before the commit every failure undoes what was stored and keeps the reversal, which undoes
 * the sale at the switch: the flow ends "not done", with the storage message for a storage
 * failure, with "TXN Received Error" for an advice the sender would refuse. After the commit
 * nothing undoes the sale: a reversal that cannot be removed is cleared by the reversal sender,
 * which finds the sale in the journal (by the advice's reference, or by trace and card number
 * when the sale has no advice). */
#pragma once

#include <functional>

#include "mcore/trnrecord.h"

struct IsoMessage;

enum {
    SETTLE_KEPT = 0,     /* journalled: the sale stands */
    SETTLE_REFUSED = -1, /* the advice would be refused by its sender: not kept */
    SETTLE_STORAGE = -2, /* a write failed before the commit: not kept */
};

struct SettleInput {
    IsoMessage *request = nullptr; /* the request as sent (fields 11, 12, 13 name its reversal) */
    IsoMessage *answer = nullptr;  /* its approved answer */
    /* The journal record (F36V2.DAT) and, for a wallet credit, the wallet journal's (F25V2.DAT,
     * appended first); the routine appends them. */
    TransactionRecord *journal = nullptr;
    ChargeWalletRecord *walletJournal = nullptr;
    /* 1: an advice (0220) confirms the sale, stored with receipt (56 bytes, or null). */
    int advise = 0;
    unsigned char *receipt = nullptr;
    /* 1: the engine stored a reversal of the request, removed after the commit; 0: it keeps none
     * for this request (the top-up), nothing to remove. */
    int reversal = 1;
    /* Files the goods first (may be empty): 0 filed; else not filed (nothing left on file). */
    std::function<int()> storeGoods;
    /* Takes the filed goods back off sale (may be empty). */
    std::function<void()> undoGoods;
    /* After the commit: prints the receipts and shows the end (may be empty). */
    std::function<void()> print;
    /* Sends the stored advices (may be empty; called only when the flow advises). */
    std::function<void()> sendAdvices;
    /* Ends the flow "not done" (may be empty): why is SETTLE_STORAGE (show the storage message)
     * or SETTLE_REFUSED (show the flow's "TXN Received Error"). */
    std::function<void(int why)> notDone;
    /* Wipes the card data the flow read; called at every end (may be empty). */
    std::function<void()> wipeCard;
};

/* SETTLE_KEPT, SETTLE_REFUSED or SETTLE_STORAGE. */
int Settle_Approval(const SettleInput &in);

/* The storage message, shown when a write fails before the commit and when the engine cannot
 * store a request's reversal (-3): English and Persian (UTF-8). */
inline constexpr const char *SETTLE_STORAGE_EN = "Storage Error";
inline constexpr const char *SETTLE_STORAGE_FA = "خطاي حافظه";
/* The same in the terminal's language, as shown (Windows-1256 when Persian). */
const char *Settle_StorageMessage();
