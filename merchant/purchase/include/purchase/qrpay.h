/* QR payments: the request in hand, the QR records of F27.DAT and F28.DAT, the QR text a cash
 * register's purchase composes on the terminal, the QR screen and the displayed-QR purchase. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/fileroller.h"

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
