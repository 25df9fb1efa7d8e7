/* Reversals: the pending reversal of the request in flight ("F33V2.DAT", one 1,272-byte
 * ReversalRecord), the list of reversals still to be sent ("F34V2.DAT", slots of 1,272 bytes after
 * a 2-byte count word that stays 0), the record builder and the 0420 sender.
 *
 * Every change reaches the medium before the call returns: the pending file is replaced whole,
 * a list slot is written unmarked, synced, then marked, and a deletion is followed by a sync of
 * the directory. A kill at any point leaves each reversal either pending, listed, or both with
 * equal contents (which the next move into the list folds into one). */
#pragma once

#include "mcore/trnrecord.h"

#ifdef __cplusplus
extern "C" {
#endif

struct IsoMessage;

#define REV_PENDING_FILE "F33V2.DAT"
#define REV_LIST_FILE "F34V2.DAT"

#define REV_OFF_MTI 22
#define REV_OFF_TRACE 27
#define REV_OFF_PROC 34
#define REV_OFF_AMOUNT 41
/* The trace (6 digits and NUL) of the sale that pays the reversed request, a charge-wallet credit
 * paid by a payment kept after it; zero for every other request. */
#define REV_OFF_PAID_BY 54
#define REV_OFF_DATETIME 67
#define REV_OFF_PAN 77
#define REV_OFF_F22 102
#define REV_OFF_F32 106
#define REV_OFF_F33 118
#define REV_OFF_F36 130
#define REV_OFF_F48 230
#define REV_OFF_CURRENCY 1270

/* 0 stored (any pending record moved into the list first), 255 failure. */
int REV_AddReversal(ReversalRecord *rec);
/* Puts rec in place of the pending record when that is the reversal of that date (4), time (6)
 * and trace (6), in one crash-safe replace: 0 replaced, 1 the pending record is not that one (or
 * none is pending: nothing done), 255 the write failed (the old record stays). */
int REV_ReplacePending(ReversalRecord *rec, const char *date, const char *time, const char *trace);
/* Names in the pending reversal of that date (4), time (6) and trace (6) the sale that pays it
 * (paidBy, its 6-digit trace), in one crash-safe replace: the reversal sender then clears it
 * without a 0420 once the journal holds that sale with the reversal's card number. 0 named, or
 * nothing pending (nothing left to undo); -1 the pending record is another one or the write
 * failed (the old record stays). */
int REV_NamePayingSale(const char *date, const char *time, const char *trace, const char *paidBy);
/* 0 moved (or nothing pending), 255 failure. */
int REV_AddLastToList(void);
/* 0 when the pending record matched and is gone, or nothing was pending; -1 otherwise. */
int REV_Remove(const char *date, const char *time, const char *trace);
/* 1 when a reversal is pending or listed. */
int REV_HasReversal(void);
/* 1 when the pending reversal or one in the list is of the request with this trace (6 digits)
 * and date-time (MMDDhhmmss). */
int REV_HoldsFor(const char *trace6, const char *datetime10);
/* List slots, used or not. */
int REV_GetFileRecordCount(void);
int REV_Open_New(void);
int REV_Close_New(int fd);
/* 0 when the whole slot was read and is in use, else 255. */
int REV_Read(int fd, int slot, ReversalRecord *out);
/* 0 when the slot was cleared, else 255. */
int REV_ClearRecord(int fd, int slot);
/* Clears the first listed reversal of that date, time and trace: 0 (also when none matched, or
 * there is no list), -1 when the list cannot be opened or holds no slot. */
int REV_Remove_SecondOne(const char *date, const char *time, const char *trace);
/* Deletes the list when no slot is in use. */
void REV_RemoveEmptyFile(void);

/* Builds the reversal of a packed request (field 33 restored) and stores it: 1 or 0. */
int trnMng_SaveReversal(struct IsoMessage *request);
/* The same, in place of the stored reversal of that date, time and trace: when that one is the
 * pending record, in one crash-safe replace (never both stored); else stored, then that one
 * cleared from the list. 1 or 0. */
int trnMng_SaveReversalReplacing(struct IsoMessage *request, const char *date, const char *time, const char *trace);
/* Sends the listed reversals as 0420s; cancellable 0 ignores the Cancel key while waiting. */
void trnMng_SendReversals(unsigned char cancellable);

#ifdef __cplusplus
}
#endif
