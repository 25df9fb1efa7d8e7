/* The payment request of a single-step service and the settling of its answer; the invoice an
 * invoice service's inquiry returned, which the request sends back. Main thread only. */
#pragma once

#include <stdint.h>

#include <string>

#include "core/smallsvc.h"
#include "mcore/trnrecord.h"

/* One invoice of the inquiry's answer; every text NUL-terminated. */
typedef struct PaymentInvoice {
    char head[3];          /* the answer's two bytes at 0 */
    char mark[3];          /* the answer's two bytes at 38 */
    char unused[9];        /* stays empty */
    char text48[13];       /* the answer's text at 48 */
    char text60[9];        /* the answer's text at 60 */
    char amount[13];       /* the amount, 12 digits */
    char invoiceId[37];    /* sent back after "@uid=" */
    char shares[11][13];   /* slot 0 the amount, 1..10 the shared accounts' amounts */
} PaymentInvoice;

enum {
    PAY_INVOICES = 100,
    PAY_INVOICE_SHARES_MAX = 10,
    PAY_F48_TEXT_MAX = 600,     /* field 48 text room, NUL included */
    PAY_F48_TLV_HEX_MAX = 1400, /* the shared-account tree as hex text */
    PAY_CAMPAIGN_BLOCK_AT = 1002,
    PAY_CAMPAIGN_BLOCK_SIZE = 104,
};
static_assert(sizeof(PaymentInvoice) == 3 + 3 + 9 + 13 + 9 + 13 + 37 + 11 * 13, "invoice record layout");

/* The wallet scheme's processing code and the merchant id its host requires. */
#define PAY_WALLET_PROC_CODE "600272"
#define PAY_WALLET_MERCHANT_ID "120000000016267"
/* The processing code of the charge-wallet credit that follows its payment. */
#define PAY_WALLET_CREDIT_PROC_CODE "860000"
/* The processing code of an instalment payment. */
#define PAY_INSTALMENT_PROC_CODE "650000"

extern PaymentInvoice st_PaymentInvoice[PAY_INVOICES];
extern int sharedCount;

/* Builds the 0200 of the running service, exchanges it and settles the answer; ends at the idle
 * screen. */
int fnPayment_GenerateISOMsg(void);
/* The cash register's twin (an SSP1126 or central register ordered the payment): the request
 * with "@SSPRF=" and the register's reference in field 47, no segment or wallet-scheme fields,
 * field 48's invoice tail for type 7 only; every outcome reported to the register ("35" without a
 * ready printer and no exchange; "68" receive time-out, "98" cancelled wait, "06" unreadable
 * answer, "26" another answer or a link failure, nothing when the register cancelled the order
 * itself; a decline's code with the clear PAN for the register to mask and hash; "12" when the
 * register refuses the approval under the result handshake or the reversal cannot be removed,
 * the reversal then left pending). With Flag_Shaparak the advice is stored before the reversal is
 * removed, and a failed removal leaves the payment standing. Ends at the idle screen. */
int fnPayment_SSP1126_GenerateISOMsg(void);
/* The instalment twin of fnPayment_GenerateISOMsg. */
int fnPayment_FuturesPay_GenerateISOMsg(void);

/* Field 48 of the request: false when the value text (with the invoice tail) reaches 600
 * characters or the shared-account tree would take more than 1,400 hex characters. */
bool payment_field48(std::string *out);
/* The 104-byte campaign block of a wallet-scheme journal record at byte 1002. */
void payment_fill_campaign_block(TransactionRecord *rec);
/* The receipt configuration of answer field 121 (hex text from its third character): true when
 * it was read. */
bool payment_receipt_config(const std::string &f121, ReceiptPrintConfig *conf);
