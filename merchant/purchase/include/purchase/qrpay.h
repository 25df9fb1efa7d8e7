/* QR payments: the request in hand, the QR records of F27.DAT and F28.DAT, the QR text a cash
 * register's purchase composes on the terminal, the QR screen and the displayed-QR purchase. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/fileroller.h"
#include "core/records.h"
#include "print/qrinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The request in hand (zeroed before use). */
typedef struct QrRequest {
    uint8_t flags[2]; /* 0, 1: both 0 (the QR text builder refuses anything else) */
    char qrId[41];    /* 2 QR ID text, at most 40 characters */
    char amount[14];  /* 43 amount digit text, at most 12 digits */
    char hostRef[9];  /* 57 first 8 characters of the answer's field 57, or "000000000" */
} QrRequest;

#ifdef __cplusplus
static_assert(sizeof(QrRequest) == 66, "QrRequest is 66 bytes");
static_assert(offsetof(QrRequest, qrId) == 2 && offsetof(QrRequest, amount) == 43 &&
                  offsetof(QrRequest, hostRef) == 57,
              "QrRequest field positions");
#endif

/* Status words of a QrRecord. */
enum { QR_STATUS_SETTLED = 0, QR_STATUS_AWAITING = 1, QR_STATUS_UNKNOWN = 100 };

/* ---- QR records ---- */

/* The QR record file of a provider type: F28.DAT for type 2, F27.DAT for any other. */
const char *qrPayment_recordFile(int providerType);
/* The records of the type's file; 0 when the file is missing or its header unreadable. */
int qrPayment_getQrSerialListCount(int providerType);
/* The newest record of the type's file whose QR ID equals qrId (text and terminator): 2 with the
 * 92 bytes copied to out; 0 when none (a read failure shows "General Failure"). */
int QRTransaction_FindRecord(const char *qrId, int providerType, void *out);
/* Sets the status word of the newest record with that QR ID and rewrites it in place: 2 when one
 * was found and rewritten, 0 otherwise. displayMode is not used. */
int QRTransaction_UpdateRecord(const char *qrId, int providerType, int displayMode, int status);
/* Settles a paid QR ID: the record in the type's file, else the one in the other QR file, gets the
 * status (2); when neither holds the QR ID a settled copy {amount, qrId, status, hostRef} is
 * appended to F27.DAT, the files created first when missing (1). 0 when nothing could be
 * written. */
int QRTransaction_SettleRecord(const char *qrId, int providerType, int status, const char *amount,
                               const char *hostRef);
/* Appends a record {"SVER_1", amount, qrId, status, hostRef} to the file, creating both QR files
 * first when this one is missing: 0, or the FileRoller error. */
int qrPayment_appendRecord(const char *file, const char *amount, const char *qrId, int32_t status,
                           const char *hostRef);

/* The browser of the type's records, newest first ("ID k From n"; 7 next, 8 previous): 0 with the
 * chosen record's 0-based index in *index, -6 when cancelled or there is nothing to show. */
int fnQRID_DisplayIDList(uint8_t *index, int count, int providerType);
/* One record (0-based index) under the title: its QR ID and status. The browse screen's key: 0
 * select, 7 next, 8 previous, -2 or -6 cancel. */
int fnQRID_DisplayIDInfo(int index, const char *title, int providerType);

/* ---- the QR text of a protocol-2 register's purchase ---- */

/* Builds "0,<length>,<JSON>,<fcs>" into out (at least 1,024 bytes) from the merchant name, the
 * terminal ID, the currency, the request's amount and its QR ID without leading '0's, and stores
 * a status-0 record in F27.DAT: 1, or 0 (a request with byte 0 or 1 set, a JSON text over 1,024
 * bytes, a failed store after "General Failure"). */
int qrPayment_generateQrBuffer(const QrRequest *request, char *out);
/* Draws the QR screen of the text (title, amount, QR ID, code) and returns 27 at once, timer 0 at
 * 200 ticks. */
int qrPayment_displayQr(const char *title, const QrRequest *request, const char *qrText, int seconds);
/* Prints the QR receipt of the request and text: 1 when the printer reports no fault after it. */
int qrPayment_printQr(const QrRequest *request, const char *qrText);

/* ---- the QR purchase through the providers of F26.DAT (menu "QR Purchase") ---- */

/* The amount carried from the scan-mode entry across the barcode step (13 bytes). */
extern char QrScanAmount[13];
/* The register's inquiry flag of its QR commands (handed to the register's QR result). */
extern int32_t pcposInquery;

/* The menu entry: the provider (a menu of the first two when there are several), then the
 * display-mode purchase, or the amount and the barcode step in QR mode for a scan-mode one. */
int qrPayment_GetPurchaseOption(int parameter);
/* The amount (typed, or from the buy list): 1 with at most 12 digits in amount, 0 cancelled. */
int qrPayment_getAmount(char *amount);
/* The provider that takes a customer's scanned code: with more than one provider the first whose
 * display mode is 0, else the first; null without providers. */
const WalletRecord *qrPayment_scanProvider(void);
/* The purchase: 0 when the request was approved, -1 otherwise. */
int qrPayment_GenerateQr(const char *scanned, int type, int mode, int kind, int timeout);
/* One request exchange with the QR payment host ("910000" by a display mode, else "900000" with
 * the scanned text): 0 approved (hostRef and qrText filled; a financial kind, 1 or 3, leaves a
 * settled F28.DAT record, the advice and a journal record), -1 any failure or decline, 255 when
 * the reversal could not be stored (nothing sent). qrText has room for 1,400 bytes. */
int generateQR_IsoMessage(QrRequest *request, char *qrText, int type, int mode, const char *scanned, int kind,
                          QrReceiptInfo *info, int timeout);
/* The result screen, receipts and pending advices of an approved scan-mode payment: 0. */
int generateQR_VerifyIsoMessage(const QrRecord *record, int type, QrReceiptInfo info);

/* ---- the QR inquiry (menu "QR Inquiry", and after a QR was shown) ---- */

int qrPayment_GetInqueryOption(int parameter);
/* With a record whose QR ID is set: the automatic inquiry (a second one when the first answer is
 * pending), the last inquiry's result. Without one: the inquiry menu (1 when an inquiry ran). */
int qrPayment_Inquiry(const QrRecord *record, int type, int timeout, int mode);
/* The menu of the last, a chosen or a typed QR ID: 1 when an inquiry ran, 0 otherwise. */
int qrPayment_getQrInquiryRequestInfo(void *record, int type, int timeout, int mode);
/* One inquiry (origin 1 automatic, 2 asked for; stage 0..2 the menu's choice, 3 and 4 the
 * automatic ones): 1 when the payment is pending, -1 in every other case. A paid answer journals
 * and settles a record whose status is not 0 (not for a typed QR ID), then shows the result. */
int qrPayment_InquiryLevel(QrRecord *record, int origin, int type, int stage, int receiptKind, int timeout, int mode);

/* ---- the SSP1126 register's QR commands (its dispatcher calls them) ---- */

/* "910000": the QR ID of the register's next payment (the STAN its request will carry) in out
 * (at least 41 bytes): 0, or -1 after the cancel (35) of a printer fault. The amount is not used. */
int qrPayment_GenerateQrID_SSP1126(char *out, const char *amount);
/* "920000": the QR request of the first provider, a status-1 record in F27.DAT (any provider
 * type), the QR and the automatic inquiry; the register gets its results from them. */
void qrPayment_StartPayment_SSP1126(const char *qrId, const char *amount);
/* "930000": one inquiry of the QR ID (empty field 4; no journal, no record update). */
void qrPayment_Inquery_SSP1126(const char *qrId);

/* ---- the displayed-QR purchase (menu "QR Code Payment") ---- */

/* The presentation choice: "Print QR Code" (1) and "Display QR Code" (2). */
int fnBuy_QR_GetAmount(int parameter);
int fnBuy_QR_GetAmount_Callback(char *amount);
int fnBuy_QR_GenerateQRCode(void);
int fnBuy_QR_GenerateQRCode_CallBack(int choice);
/* The QR text of an amount: the web-payment address (persist.sys.qr.payurl), the amount and
 * ";01", at most 99 characters; 0 when it does not fit. */
int fnBuy_QR_BuildText(const char *amount, char *out, size_t size);
int fnBuy_QR_Print(const char *qrText);
int fnBuy_QR_Display(const char *qrText);

#ifdef __cplusplus
}
#endif
