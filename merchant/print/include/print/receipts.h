/* The receipt print engine: the line primitives every receipt, settings printout and report is
 * laid out with, the receipt header and footer, the standard fields (terminal ID, masked card and
 * mobile numbers, trace and reference, amount lines with their currency word), the transaction
 * barcodes, the host print items, and the tax string of the advice.
 *
 * Texts are NUL-terminated Windows-1256. Every text reaches the printer through one entry
 * (prnengine.cpp), which the simulator's call log records as "prn.text" in hex.
 *
 * Threads: the receipts run on the main loop and on the cash-register listener. One recursive
 * receipt lock keeps their lines apart: every receipt holds it for its whole run (PrnReceiptScope)
 * and every primitive holds it for its call. The header flags, the currency code and the item
 * counter are atomics. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "mcore/trnrecord.h"

/* ---- the receipt lock ---- */

void PrnReceipt_Lock(void);
void PrnReceipt_Unlock(void);

/* Holds the receipt lock for a scope: a whole receipt, from its header to its footer. */
class PrnReceiptScope {
  public:
    PrnReceiptScope() { PrnReceipt_Lock(); }
    ~PrnReceiptScope() { PrnReceipt_Unlock(); }
    PrnReceiptScope(const PrnReceiptScope &) = delete;
    PrnReceiptScope &operator=(const PrnReceiptScope &) = delete;
};

/* ---- process-wide state ---- */

/* 1 while a header is being laid out (taken by compare-and-set). */
extern std::atomic<int32_t> logoRunning;
/* 1 once the current receipt's header is printed; the footer sets it back to 0. */
extern std::atomic<int32_t> logoDone;
/* 0 until the first footer has pre-printed the next receipt's national-network logo, then 1. */
extern std::atomic<uint8_t> g_ucPrintShaparakLogo;
/* The currency code (ISO 4217 numeric) of the amount lines; 364 at start. */
extern std::atomic<uint16_t> prnCurrency;
/* Characters laid out by Rep_PrintPCPOSItem since start-up (never reset). */
extern std::atomic<uint32_t> _wordCount;

/* ---- line primitives ---- */

/* Style codes of Rep_Print: 10 size 16, 3 18, 0 20, 4 22, 1 24, 11 26, 2 28, any other 20. */
void Rep_Print(const char *label, const char *value, unsigned char style, unsigned char reverse);
/* Amount line: size code 3 at 28, any other at 26. */
void Rep_Print_NewAmtFnt(const char *label, const char *value, unsigned char sizeCode, unsigned char reverse);
void Rep_PrintCenter(const char *text);
void Rep_PrintCenterEnglish(const char *text);
/* Size code 10: 16, 0: 20, 1: 18, 2: 24; any other keeps the size of the previous line. */
void Rep_PrintCenter_New(const char *text, unsigned char sizeCode, unsigned char bold, unsigned char reverse);
void Rep_PrintBold(const char *text, unsigned char reverse);
void Rep_PrintCenterReverse(const char *text, unsigned char reverse);
void Rep_PrintCenter_Config(const char *text);
/* Alignment byte: 0 right, ' ' centre, '@' left. */
void Rep_PrintAlign(const char *text, unsigned char align);
void Rep_MultiLine(const char *text);
void Rep_MultiLineAlign(const char *text, unsigned char align);
void Rep_PrintPCPOSItem(const char *label, const char *value);
void Rep_PrintLine(void);
void Rep_Print_DashLine(void);
void Rep_PrintEnglish(const char *label, const char *value);
void Rep_PrintPCPOSItem_PcPos(const char *label, const char *value);

/* ---- headers ---- */

/* Date-times are six BCD bytes YYMMDDhhmmss; absent (null) or empty (first byte 0). */
void Rep_PrintLogo(const char *title, const unsigned char *dateTime, char *extraText, int32_t logoCode,
                   unsigned char boldTitle);
void Rep_PrintLogo_CL(const char *title, const unsigned char *dateTime, const char *unused, int32_t logoCode);
void Rep_PrintLogo1(const char *title, const unsigned char *dateTime);
void Rep_PrintLogo1_New(const char *title, const unsigned char *dateTime);
void Rep_PrintLogo_TotalInquiry(const char *title, const unsigned char *dateTime);
void Rep_PrintLogoEnglish(const char *title, const unsigned char *dateTime);
void Rep_PrintFooterLogo(int32_t logoCode);
void Rep_PrintLogo1_Setting(const char *title, const unsigned char *dateTime);
void Rep_PrintLogo3(const char *title, const unsigned char *dateTime);
void Rep_PrintMerchantName(const char *name, const char *second);
void Rep_PrintReportDate(const unsigned char *dateTime);

/* ---- standard fields ---- */

void Rep_PrintTerminalID(const char *terminalId);
void Rep_Print_TerminalID_RRN(const char *terminalId, const char *rrn);
void Rep_PrintPan(const char *pan, int length, const char *issuer, unsigned char small);
void Rep_Print_TraceNo_RRN(const char *trace, const char *rrn);
void Rep_PrintMobileNum(const char *mobile, const char *unused1, int unused2);
void Rep_PrintChargePin(const char *label, const char *pin);
void Rep_PrintAmount(const char *label, const char *amount);
void Rep_PrintAmount_Balance(const char *label, const char *amount, unsigned char style);
void Rep_PrintAmount_Inverse(const char *label, const char *amount);
void Rep_PrintAmount_new(const char *label, const char *amount);
/* These two append the unit to the caller's amount text in place. */
void Rep_PrintAmount_quillet(const char *label, char *amount, const char *unit);
void Rep_PrintAmount1(const char *label, char *amount);
void Rep_Print_TXN_DATE(const unsigned char *dateTime);

/* ---- footer, barcodes and host print items ---- */

#define PRN_FOOTER_TEXTS 5
#define PRN_FOOTER_TEXT_SIZE 1024

typedef struct RecFooterInfo {
    char texts[PRN_FOOTER_TEXTS][PRN_FOOTER_TEXT_SIZE]; /* 0 */
    uint8_t footerLogo;                                  /* 5120 */
    uint8_t reserved[3];                                 /* 5121 */
    uint32_t flowValue;                                  /* 5124 copied from the journal record */
    char rrn[13];                                        /* 5128 */
    char procCode[7];                                    /* 5141 */
} RecFooterInfo;
static_assert(sizeof(RecFooterInfo) == 5148, "RecFooterInfo is 5,148 bytes");

void Rep_SetRecFooterInfoByTransInf(const TransactionRecord *record, RecFooterInfo *footer);
void Rep_SetRecFooterInfoByChargeWalletTransInf(const ChargeWalletRecord *record, RecFooterInfo *footer);
/* Prints the footer and the page, then the head of the next receipt: the last VqPrnStart's result. */
int Rep_PrintFooter(RecFooterInfo *footer);
/* 26 digits: amount (12), the number's digits (6), month, day, hour, minute of the date-time text
 * "YYYY/MM/DD - hh:mm:ss". An amount of more than 12 characters prints no barcode. */
void Rep_Barcode(const char *number, const char *dateTime, const char *unused, const char *amount);
void Rep_BarcodeTotalAmount(const char *fromDate, const char *toDate, const char *amount);
/* 0, or -1 for a text of more than 26 characters (nothing printed). */
int Rep_BarcodeRavo(const char *text);

#define PRN_ITEMS_MAX 31
#define PRN_ITEM_TEXT_MAX 999

typedef struct PrintItem {
    uint8_t count;
    uint8_t copy; /* 0 customer, 1 merchant, 2 both */
    uint8_t kind; /* 0 label and value, 1 swapped, 2 label and value or centred lines */
    char *first;  /* heap copies, owned by the table */
    char *second;
} PrintItem;

/* Parses the host's print data into table (PRN_ITEMS_MAX entries): 0, or 255 when the text is
 * rejected whole (a count of 32 or more, a non-digit where a digit belongs, a text running past
 * the end of the data); nothing is left allocated then. */
int fn_ConvertPrintItems(const char *data, PrintItem *table);
void fn_FreePrintItems(PrintItem *table);
/* Copy 1 customer, 2 merchant, 3 all items. */
void Rep_PrintAdditionalData(const char *data, int copy);

/* ---- card-purchase receipts ----
 * One copy per call. A printer fault after the footer lays the copy out again once the printer is
 * fixed; 255 when it cannot be made ready. */

/* The purchase receipt: 0 printed, 255 the printer stays unready. Title and message may be null;
 * debt, subsidy and discount are digit texts or null. The cash register's pending code
 * (Barcod_QRFlag, Qr_Barcode_Ravo) is consumed by the copy that prints it. */
int Rep_PrintPurchaseReport(const char *title, const char *message, const char *footerText1,
                            const char *footerText2, const TransactionRecord *record, int merchantCopy,
                            const char *debt, const char *subsidy, const char *discount);
/* The transaction's QR code (terminal, masked card, approval, reference, date, time, amount) on
 * the receipt being laid out: 1. */
int PrintQr_GeneralTrn(const TransactionRecord *record);
/* The no-answer receipt: 0 printed, 255 the printer stays unready. */
int Rep_Print_BadPurchase(const char *footerMessage, const char *transactionName, const char *footerText1,
                          const char *footerText2, const TransactionRecord *record);
/* The purchase failure receipt: 0 printed, 255 the printer stays unready or a response code the
 * receipt has no text for (nothing printed). alert 1 picks the alert text of codes 34, 43, 63. */
int Rep_PrintPurchaseErrorReport(const char *extraTitle, const char *footerMessage, const char *footerText1,
                                 const char *footerText2, const TransactionRecord *record, int alert,
                                 int responseCode, int customerCopy);

/* The fuel receipts (fuel labels in Persian on every terminal): the card purchase paying what the
 * fuel credit left (reads inf_fuel and RemainOfPayingAmount), the fuel-credit payment (online 0
 * adds the message line) and the fuel purchase without answer. 0 printed, 255 not ready. */
int Rep_PrintPurchaseReport_fuel(const char *title, const char *message, const char *footerText1,
                                 const char *footerText2, const TransactionRecord *record, int merchantCopy);
int Rep_PrintPaymentReport_fuel(const char *title, const char *message, const char *footerText1,
                                const char *footerText2, const TransactionRecord *record, int online,
                                int merchantCopy);
int Rep_Print_BadPurchase_fuel(const char *footerMessage, const char *transactionName, const char *footerText1,
                               const char *footerText2, const TransactionRecord *record);

/* The terminal settings printout under the "In printing" box: 0 printed, 255 not ready. */
int Rep_PrintTermSetting(void);
/* The management-link settings printout (_TmsLocalConfig and the connection profiles): 0
 * printed, 255 not ready. */
int Rep_PrintTmsConfig(void);
/* The device information (terminal ID, serial number, the built-in application name and
 * version): 0 printed, 255 not ready. */
int Rep_PrintSerial(void);
/* The communication settings: the connection profiles with their numbers and addresses, after a
 * live connection test over LAN and over Wi-Fi (the connection type is changed for a test in
 * memory only and put back; nothing is saved). 0 printed, 255 not ready. */
int Rep_PrintComSetting_new(void);
/* The cash-register link settings: protocol, medium, options and permissions, with a connection
 * test for the network protocols (connection type and byte 410 put back, nothing saved). 0
 * printed, 255 not ready. */
int Rep_PrintPcPosSetting(void);
/* The maintenance-service receipt: the visit of _SupInfo, the terminal accounts, the technician's
 * card (masked), the link, the device serials and the application. 0 printed, 255 not ready. */
int Rep_PrintPMService(void);
/* The balance receipt of the last inquiry (_TransTemp, PANlen, RemainingAmount, AvailableBalance):
 * withoutFee non-zero (an inquiry under a buy type) titles it "Balance"; the footer texts (or
 * null) go into the footer's third and fourth texts. The amounts are in rials. 0 printed, 255 not
 * ready. */
int Rep_PrintBalance(unsigned char withoutFee, const char *footerText1, const char *footerText2);
/* The support-request receipt: the answer's BCD date-time, the request type ('0' roll, '1'
 * device failure, any other miscellaneous) and the trace text (6 characters printed). */
int Rep_PrintSupport(const unsigned char *dateTime, char requestType, const char *trace);

/* The card-to-card transfer receipt of a journal record; the title suffix and the three footer
 * texts may be null. 0 printed, 255 not ready (or no record). */
int Rep_PrintTransferReport(const char *titleSuffix, const char *footerText1, const char *footerText2,
                            const char *footerText3, const TransactionRecord *record);

/* The currency and fee inquiry's answer; isPercent 1 prints the fee as a percentage. 0 or 255. */
int Rep_PrintCurrencyInfo(const char *exchange, const char *rate, const char *wage, const char *maxWage,
                          unsigned char isPercent);
/* The subsidy goods-basket receipt. The copy is the customer's when the title or the message is
 * "Customer" in the terminal language; settlement 1 lets the merchant copy print the settlement
 * account. 0 printed, 255 not ready. */
int Rep_PrintSubsidePurchaseReport(const char *title, const char *message, const char *footerText1,
                                   const char *footerText2, const TransactionRecord *record, int settlement);
/* Walks the goods of a basket text ("Name=Value@" pieces; the "Items" value holds goods closed by
 * '#', their fields split by '&': name, amount): good() for each; the number of goods. Only
 * closed pieces and goods count; at most 10 pieces, 100 goods, 300 characters a part. */
int PrnSubsidyBasket(const char *basket, void (*good)(const char *name, const char *amount, void *ctx), void *ctx);

/* The QR payment receipts. The code the customer scans (behind the printer check) with the
 * amount; the paid QR payment after a purchase (inquiry 0) or an inquiry, the wallet named by
 * kind, the caller's QR terminal ID cut in place to 8 characters; its reprint; the failed
 * inquiry. 0 printed, 255 not ready. */
struct QrReceiptInfo;
int Rep_PrintQR_Payment(const char *qrText, const char *amount);
int Rep_PrintQrPaymentInquiry(const struct QrReceiptInfo *info, int inquiry, int walletKind, char *qrTerminalId);
int Rep_PrintQrPaymentInquiry_PrintAgain(const struct QrReceiptInfo *info, int inquiry, int walletKind,
                                         char *qrTerminalId);
int Rep_PrintQrBadInquiry(const struct QrReceiptInfo *info, const char *responseCode);

/* ---- charge receipts ----
 * Each runs in the receipt print cycle: a printer fault after the footer lays the whole receipt
 * out again once the printer is ready. 0 printed, 1 the printer check in the middle failed (the
 * receipt ends there), 255 the printer stays unready after the footer. */

/* The dialling-code lines of an operator: its name in the charge tables (nameLanguage 0) or in
 * English (1); labels and values in the terminal language. An unknown name or language prints
 * nothing. 0. */
int Rep_PrintCharge_CMD(const char *operatorName, unsigned char nameLanguage);
/* The prepaid charge receipt of a sale or reprint: the charge service by its index in
 * _ChargeServices (an index outside the table prints empty group and service texts), the mark
 * behind the group title, footer texts 2 to 4; withPin prints dialling codes, serial and PIN
 * (the first two '='-separated pieces of the charge text at record byte 1107). The amount lines
 * are in the terminal currency (prnCurrency is left at it). */
int Rep_PrintChargeReport(const char *mark, const char *footerText2, const char *footerText3,
                          const char *footerText4, const TransactionRecord *record, int serviceIndex, int withPin);
/* The contactless stored-value card's receipts: "Charge Credit" and, when given, '-' and the
 * suffix as title (the sale receipt with the record's date under it), the credit before as given
 * and the credit after as its whole digit run without leading zeros (the caller's texts stay as
 * they are), the amount and the paid amount when it differs; footer texts 2 to 4 from the footer
 * message and the two texts. 0 printed, 255 printer not ready. */
int Rep_PrintCLPurchaseReport(const char *suffix, const char *footerMessage, const char *footerText1,
                              const char *footerText2, const TransactionRecord *record, const char *creditBefore,
                              const char *creditAfter);
int Rep_PrintCLSaleReport(const char *suffix, const char *footerMessage, const char *footerText1,
                          const char *footerText2, const TransactionRecord *record, const char *creditBefore,
                          const char *creditAfter);
/* The top-up receipt: the cell number without its leading zero (online 0, a reprint, masks it),
 * the operator name in the terminal language, charge type 1 the special offer. The amounts are
 * printed in rials; prnCurrency is back at the terminal currency afterwards. */
int Rep_PrintTopupChargeReport(const char *footerText1, const char *footerText2, const char *footerText3,
                               const char *footerText4, const TransactionRecord *record, const char *cellNumber,
                               const char *operatorName, int chargeType, unsigned char online);
/* The receipt of a stored PIN: kind 1 a repository sale (header the group title, dialling codes,
 * the support number of the third piece, the caption as footer text 1), kind 0 the reprint by
 * transaction number (title "Multiple Charge" and the caption), any other kind no header. The
 * service and group by their codes in the charge tables. 0 or 255. */
int Rep_PrintOfflineChargeReport(const char *caption, const char *footerText2, const char *footerText3,
                                 const char *footerText4, const TransactionRecord *record, int groupCode,
                                 int serviceCode, int kind, int merchantCredit);
/* One PIN of a multiple charge reprinted: the piece holds serial '=' PIN; the amounts (64-bit) are
 * divided by the PIN count (below 1 counts as 1) and printed when the paid amount differs. */
int Rep_PrintOfflineChargeReport_RePrint(const TransactionRecord *record, int groupCode, int serviceIndex,
                                         const char *piece, int pinCount);
/* Its twin for a multiple charge paid from the charge wallet, without amounts. */
int Rep_PrintOfflineChargeReport_RePrint_Wallet(const ChargeWalletRecord *record, int groupCode, int serviceIndex,
                                                const char *piece);
/* The multiple charge: the sale (caption absent or empty) with the count and the serial list, or
 * the reprint (any caption) with the notice, printed on its own, then every PIN piece of the
 * charge text (split at ';' after a header piece, however many) on a receipt of its own; a fault
 * left at the end prints the whole reprint again. The flag is not read. 0 or 255. */
int Rep_PrintMultiChargeReport(const char *caption, const char *footerText2, const char *footerText3,
                               const char *footerText4, const TransactionRecord *record, int serviceIndex, int flag,
                               int pinCount);
/* One PIN under an operator title (0 Irancell, 1 MCI, 2 Rightel, else no header); footer text 5
 * the name of the service at the operator number. 0, 1 (middle check) or 255. */
int Rep_PrintBatchChargeReport(const char *footerText1, const char *footerText2, const char *footerText3,
                               const char *footerText4, const TransactionRecord *record, int operatorNumber,
                               int withPin);

/* The bill receipt, customer copy: the header names the bill type (the title, or on a reprint,
 * reprintLabel "Print Again " in the terminal language, the record's bill type); title "Print
 * Again" marks the status line as a reprint. The cell or line number of a mobile-operator bill
 * (MciBillFlag 0 or 1, set back to -1 after the line), the host's texts of a bill paid through the
 * host-defined services, bill and payment ids whole, the amount in rials (prnCurrency back at the
 * terminal currency afterwards). The third and fourth arguments are not read. 0 or 255. */
int Rep_BillPrint(const char *title, const char *reprintLabel, const char *third, const char *fourth,
                  const TransactionRecord *record);

/* The host's extra receipt texts of a bill paid through the host-defined bill services: the print
 * items behind "*!#", or a value and its label (50 bytes each, not always terminated). The
 * payment flows' multi-step walk sets them (defined there, payment/src/dynstep.cpp). */
#ifdef __cplusplus
extern "C" {
#endif
extern char field56_buf[50];
extern char field56_buf2[50];
extern char field56_buf3[50];
#ifdef __cplusplus
}
#endif

/* The inquiry receipt of a dynamic-form payment service: group and service names of the record's
 * ids (fixed texts for missing ones; the service name alone when both exceed 50 characters), the
 * record's date, the card, trace and reference, the host's print items of field56_buf behind its
 * "*!" mark. A footer text 2 that is the register's no-confirmation text is dropped. 0 or 255. */
int Rep_PrintPaymentInquiryReport(const char *extraText, const char *footerText2, const char *footerText3,
                                  const char *footerText4, const TransactionRecord *record);

/* The payment-service receipt: the customer's or merchant's copy or a reprint (caption in the
 * terminal language), the service's parameter values translated through its lists, the host's
 * print items of the copy, the campaign of a quillet payment ("600272"), the settlement on the
 * merchant copy, the subsidy, debt, discount and withdrawal lines (digit texts or null). A fuel
 * service paid with a fuel card goes to the fuel payment receipt. 0 or 255. */
int Rep_PrintPaymentReport(const char *caption, const char *footerText2, const char *footerText3,
                           const char *footerText4, TransactionRecord *record, int online, int merchantCopy,
                           const char *debt, const char *subsidy, const char *discount);
/* The parameter lines of a payment data text ("name=value$" pieces) as the payment receipt
 * (errorReceipt 0) or the failure receipt (1) print them: labelled by the titles of the
 * parameters of that name, values translated through the parameter lists when the service is
 * known (kinds 2 and 7, also 20 on the payment receipt). Returns 7 when the last list value of
 * the payment receipt was of kind 7, else 0. */
int PrnPaymentParamLines(const char *text, int32_t serviceId, int serviceFound, int errorReceipt);
/* The receipt of a payment the host refused: the failure text of the response code (-1 and
 * nothing printed for a code without one), the host's error text, the entered parameters, card,
 * trace and date; the service by its index in _PaymentService. 0, 255 or -1. */
int Rep_PrintPaymentErrorReport(const char *caption, const char *footerText3, const char *errorText,
                                TransactionRecord *record, int serviceIndex, int responseCode);
/* One QR code of a payment answer with its caption and the provider's name and support number;
 * the page is left to the caller. 1 when the printer reports ready, else 0 (the screen's QR
 * window is removed). */
int servicePaymentAdditional_printQr(const char *caption, const char *qrText);

/* ---- charge-wallet receipts ----
 * The receipts of charges, top-ups and inquiries paid from or made on the merchant's charge
 * wallet, laid out from a ChargeWalletRecord, each in the receipt print cycle (footer logo 16):
 * 0 printed, 1 the printer check in the middle failed (where there is one), 255 the printer stays
 * unready after the footer. */

/* A single PIN bought from the wallet, customer copy: the mark (absent for a sale) goes with the
 * group title into the header's extra text; withPin prints dialling codes, serial and PIN (the
 * charge text at 607 from its second character: serial '=' PIN). Amount in the terminal currency. */
int Rep_PrintChargeReport_ChargeWallet(const char *mark, const char *footerText2, const char *footerText3,
                                       const char *footerText4, const ChargeWalletRecord *record, int serviceIndex,
                                       int withPin);
/* Mode 50: the merchant copy of a single PIN; any other mode: a multiple charge with its count. No
 * caption: the sale. A caption: the reprint; for a multiple charge the summary with its notice,
 * then every PIN piece of the charge text (split at ';' after a header piece, however many) on a
 * receipt of its own, a fault left at the end printing it all again. The flag is not read. */
int Rep_PrintMultiChargeReport_ChargeWallet(const char *caption, const char *footerText2, const char *footerText3,
                                            const char *footerText4, const ChargeWalletRecord *record, int serviceIndex,
                                            int flag, int pinCount, int mode);
/* The reprint of a single PIN with its serial and PIN (a caption marks the customer copy of a
 * reprint). Flag and count are not read. */
int Rep_PrintSingleChargeReport_ChargeWallet(const char *caption, const char *footerText2, const char *footerText3,
                                             const char *footerText4, const ChargeWalletRecord *record,
                                             int serviceIndex, int flag, int pinCount);
/* A top-up paid from the wallet, customer copy: the cell number without its leading 0 (sale 0, a
 * reprint, masks it), the operator title in the terminal language, charge type 1 the special
 * offer. Amounts in rials; prnCurrency back at the terminal currency afterwards. */
int Rep_Print_ChargeWallet_TopupChargeReport(const char *footerText1, const char *footerText2, const char *footerText3,
                                             const char *footerText4, const ChargeWalletRecord *record,
                                             const char *cellNumber, const char *operatorTitle, int chargeType,
                                             unsigned char sale);
/* Its merchant copy, and both copies of its reprint (sale 0): a caption makes it the reprint's
 * customer copy with the masked cell number. */
int Rep_Print_ChargeWallet_TopupChargeReport_Merchant(const char *caption, const char *footerText2,
                                                      const char *footerText3, const char *footerText4,
                                                      const ChargeWalletRecord *record, const char *cellNumber,
                                                      const char *operatorTitle, int chargeType, unsigned char sale);
/* The balance inquiry ("850000"), or the wallet credit bought by card ("860000": the card record's
 * reference and paid amount). The amount at 69 prints as stored (the caller has formatted it). */
int Rep_PrintChargeWalletBalance(const ChargeWalletRecord *record, const TransactionRecord *card);
/* The summary over a date range: the charged (69) and spent (82) sums as stored. */
int Rep_PrintChargeWalletBalance_Summery(const ChargeWalletRecord *record, const char *startDate,
                                         const char *endDate);
/* The gift table: each rate (a percentage) times 1000 in single precision, truncated, divided by
 * 100. Ends with the PIN pad and the terminal back at idle. 0 printed, 255 not ready. */
int Rep_PrintChargeWalletGift(const float *pinRate, const float *topupRate);
/* The failure receipt of a declined wallet request: the title by the title code's first six
 * characters (none for a null or empty one); alert non-zero picks the alert text of codes 34, 43,
 * 63. A response code without a failure text prints nothing: 255. */
int Rep_PrintChargeWalletPurchaseErrorReport(const char *titleCode, const char *footerText2, const char *footerText3,
                                             const char *footerText4, const ChargeWalletRecord *record, int alert,
                                             int responseCode);
/* The no-answer receipt of a wallet request, with the refund notice of its kind. */
int Rep_Print_BadPurchase_WalletCharge(const char *footerText1, const char *transactionType, const char *footerText3,
                                       const char *footerText4, const ChargeWalletRecord *record);
/* The reprint of a record of the wallet's journal by its processing code: the result of the
 * receipt printed (the last one when a merchant copy follows). The card receipts ("300000",
 * "370000" and the payments) get a journal record made from the wallet record. */
int Rep_PrintTxn_ChargeWallet(const char *caption, const ChargeWalletRecord *record, int flag);

/* ---- reprint ----
 * A journal record printed again as the receipt of its kind (the title marks it a reprint); the
 * purchases print the merchant copy, ask "Print Card Holder Rcpt" for 20 seconds (timer 0) and
 * print the customer copy on Enter. */
void Rep_PrintTxn(const char *title, TransactionRecord *record, int32_t reprint);

/* ---- tax string ---- */

/* Replaces the text by a decimal number text (letters by their character codes): 0. */
int convertTaxCode(char *text);
/* The area (50 bytes) holds the converted memory ID at 0 and the reference number at 11; it is
 * replaced by the 22-character tax string. 0. */
int iso_createTaxString(char *area);
/* The same with the converted memory ID and the reference number apart, for IDs of any length
 * (out: 50 bytes). 0. */
int iso_createTaxStringFrom(const char *convertedId, const char *rrn, char *out);
/* The hexadecimal variant; nothing calls it. */
int createTaxString(char *area);
void convertIntoHex(const char *decimal, char *out);
/* Days since 1970-01-01 of a "20YY/MM/DD..." date text, the current year's leap day counted
 * from 1 January. */
int32_t PrnTaxDayNumber(const char *nowText);
