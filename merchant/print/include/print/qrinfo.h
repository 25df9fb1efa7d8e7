/* The record of one QR payment that the QR purchase and inquiry flows and the reprint fill for
 * the QR receipts (cleared before it is filled). Texts are NUL-terminated; the integer is a
 * little-endian byte array, so the layout is the same on 32-bit ARM. */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct QrReceiptInfo {
    uint8_t reserved0[56];      /*   0 */
    uint8_t respCode[4];        /*  56 LE32: response code of the inquiry answer, 0 approved */
    uint8_t logoCode;           /*  60 logo code of the header */
    uint8_t copy;               /*  61 0 customer copy, 1 merchant copy */
    char mobile[20];            /*  62 payer's mobile number */
    char mobileIssuer[20];      /*  82 (not printed) */
    char amount[13];            /* 102 */
    char paidAmount[13];        /* 115 */
    uint8_t dateTime[6];        /* 128 BCD YYMMDDhhmmss */
    uint8_t reserved134[5];     /* 134 */
    char dateText[21];          /* 139 */
    char stan[7];               /* 160 */
    char rrn[13];               /* 167 */
    uint8_t reserved180[7];     /* 180 */
    char qrId[41];              /* 187 */
    char footers[5][128];       /* 228 */
    uint8_t footerLogo;         /* 868 */
    uint8_t reserved869[3];     /* 869 */
} QrReceiptInfo;
static_assert(sizeof(QrReceiptInfo) == 872, "QrReceiptInfo is 872 bytes");
static_assert(alignof(QrReceiptInfo) == 1, "QrReceiptInfo is a byte array");
static_assert(offsetof(QrReceiptInfo, respCode) == 56 && offsetof(QrReceiptInfo, mobile) == 62 &&
                  offsetof(QrReceiptInfo, amount) == 102 && offsetof(QrReceiptInfo, dateTime) == 128 &&
                  offsetof(QrReceiptInfo, dateText) == 139 && offsetof(QrReceiptInfo, stan) == 160 &&
                  offsetof(QrReceiptInfo, rrn) == 167 && offsetof(QrReceiptInfo, qrId) == 187 &&
                  offsetof(QrReceiptInfo, footers) == 228 && offsetof(QrReceiptInfo, footerLogo) == 868,
              "QrReceiptInfo field positions");
