// What the reprints share: the top-up data of a stored text, the cell-number line, and the journal
// record made from a charge-wallet record for the receipts that read journal records.
#pragma once

#include "prnint.h"
#include "print/qrinfo.h"

namespace prn {

// The top-up of a stored field-48 text "cell=type": the cell number (the text before the first
// '='), the charge type (the number after it) and the operator's name of the terminal language,
// from the first top-up group of the cell's operator (group 0 when none matches), whose
// display-name field is rewritten with it. False, and nothing rewritten, for a text of fewer than
// 5 characters, or with no '=', or with an empty cell or one of more than 19 characters.
struct TopupData {
    char cell[20] = {};
    int chargeType = 0;
    char operatorName[100] = {};
};
bool topup_data(const char *text, TopupData &out);

// '0' and the cell number, or masked: '0', its first three digits, "-**-", its eighth to tenth.
void cell_text(const char *cell, bool masked, char (&out)[24]);

// A cleared journal record holding the fields of a charge-wallet record at their journal
// positions (STAN, terminal, approval, reference, code, amounts, date, field 47, settlement,
// field 48, charge-service index, count, date number, footer value, card and bank): the card
// receipts lay it out without reading past the 1,476-byte wallet record.
void wallet_as_journal(const ChargeWalletRecord *wallet, TransactionRecord *out);

// The QR receipt of a reprinted QR purchase, from its journal record: the response code as a
// number, the mobile of the card text, the bank, the amounts and date, the trace (the STAN with
// the approval code over it), the reference trimmed and filled to 12 with '0's, the QR ID, the
// footer logo 16; each copy bounded by its field.
void qr_reprint_info(const TransactionRecord *record, QrReceiptInfo &info);

}  // namespace prn
