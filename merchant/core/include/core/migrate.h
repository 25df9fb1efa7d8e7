/* Start-up migrations of the data files of the former layouts (tag "SVER_1") into their V2
 * files (tag "SVER_2"). backwardCompatibility runs them all, in order, before any data file is
 * loaded; each step finds nothing to do on a terminal that never had the old layout.
 *
 * Nothing stored is lost on a stop or a failure:
 * - a journal is converted oldest record first into "<V2 name>.new" (a copy of any existing V2
 *   journal with the converted records appended), which is synced; deleting the old file is the
 *   commit point, then the ".new" file is renamed into place. A ".new" file found at start-up is
 *   renamed into place when its old file is gone, and discarded (and the conversion run again)
 *   when the old file is still there; a failed conversion keeps the old file for the next start;
 * - F9.DAT becomes F9V2.DAT through the crash-safe replace and stays on failure;
 * - F33.DAT and F34.DAT are deleted only after every record in use reached the reversal store. */
#ifndef MERCHANT_CORE_MIGRATE_H
#define MERCHANT_CORE_MIGRATE_H

#ifdef __cplusplus
extern "C" {
#endif

#define FN_OLD_JOURNAL "F36.DAT"
#define FN_OLD_CW_JOURNAL "F25.DAT"
#define FN_OLD_PAYSERVICE "F9.DAT"
#define FN_OLD_PENDING_REV "F33.DAT"
#define FN_OLD_REV_LIST "F34.DAT"

void backwardCompatibility(void);
/* -1 when there is no old file; -2 when the conversion failed (the old file stays); else the
 * result of deleting the old file (0). */
int FileMng_BackwardCompatibility_TransactionInfo(void);
int FileMng_BackwardCompatibility_ChargeWalletTransactionInfo(void);
void FileMng_BackwardCompatibility_PaymentService(void);
/* which 1: F33.DAT; 0: F34.DAT. */
void FileMng_BackwardCompatibility_Reversal(int which);

/* Settles a journal conversion cut short (the ".new" files): renamed into place when the old
 * file is gone, else discarded. Run by the journal steps themselves; exposed for tests. */
void FileMng_RecoverJournalMigrations(void);

#ifdef __cplusplus
}
#endif

#endif
