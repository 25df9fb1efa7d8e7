/* The SSP1126 register's purchase orders: card first ("000000" with "100" or "101", then the
 * amount message "200") and amount first ("300"), the amount message's fields, the purchase-ID
 * variants and the purchase TLV tree the register purchase (fnPtPBuy) reads. The orders run on
 * the thread that dispatches the register's message, the swipe handler on the main thread's event
 * poll. */
#pragma once

#include <stdint.h>

#include <atomic>

struct IsoMessage;

/* ---- the purchase data of the register's last amount message ---- */

/* 255 no share list came, 0 a share list came. */
extern std::atomic<uint8_t> shareAcc;
/* Field 4 without its leading zeros ("0" for all zeros). */
extern char mainAmount[20];
/* Field 47 as received: the shares, each closed by ','. */
extern char ShareAmounts[200];
/* Slot 0 the main amount, slots 1 to 10 the shares in list order. */
extern char amount[11][17];
/* The register software's version (field 57) and the terminal id it addressed (field 41). */
extern char SSPDllVer[20];
extern char SSPTerminalID[20];
/* 1 while the national-code inquiry of a sub-type "101" purchase runs. */
extern std::atomic<uint8_t> SSP_EncryptedIdTrans;
/* A code the register asked to have printed on the purchase receipt (field 58, when the print
 * option is on): Barcod_QRFlag '0' a QR code, '1' a barcode, 0 when nothing is pending; the text
 * in Qr_Barcode_Ravo. The purchase receipt consumes both. */
extern unsigned char Barcod_QRFlag;
extern char Qr_Barcode_Ravo[1000];

/* The register's reference (field 56 of its order, at most 992 characters; empty when none):
 * the payment messages send it in field 47 as "@SSPRF=" and the text. */
extern char SSP1126ReferenceData[1000];
/* 1 while the QR payment reports its outcome as a QR-inquiry result. */
extern std::atomic<int32_t> QrInqueryTrn;

/* The start of every amount message: the register link kept open, no share list, the reference,
 * the amount slots and the main amount cleared. */
void SSP1126_ClearAmountData(void);

/* The most shares a list may carry, and the most merchant-ID items and entries. */
#define SSP1126_MAX_SHARES 10
#define SSP1126_MAX_MID_ITEMS 30
#define SSP1126_MAX_MID_ENTRIES 20

/* ---- the orders ---- */

/* Starts a purchase order: the swipe handler and the key handler; card first, "Swipe Card" under
 * "Purchase". Returns 0. */
int SSP1126Purchase(void);
/* The purchase order's swipe: card first, the host link, the card data (the national-code inquiry
 * before it for "101") and the wait for the amount message; amount first, the host link, the
 * share check, the tree and the purchase. */
int SSP1126Purchase_MagSwiped(void *data);
/* The amount message of a card-first or central purchase: 255 refused with the answer sent (or
 * no field 4), 0 otherwise (the purchase or the QR payment started, or a refusal of the purchase
 * ID already answered). A field over its holder, or an amount or share that is not all digits,
 * gives "Invalid Data" and "04"; nothing is cut. */
int SSP1126Purchase_ReceiveAmount(int ignored, IsoMessage *request);
/* The amount message of an amount-first purchase; the same results. */
int SSP1126Purchase_ReceiveAmountFirst(IsoMessage *request);

/* The purchase TLV tree into _tlv_buff (the tree before freed): from the main amount, or from the
 * amount slots 1 to 9 (an empty slot "0"). The buy-type text plays no part. 0, or -1 when the
 * pools are full. */
int SSP1126Purchase_Fill_TLV(const char *mainAmountText, const char *buyType);
int SSP1126Purchase_Fill_TLV_ShareAcc(char (*slots)[17], const char *buyType);

/* ---- the readers of the register's texts ---- */

/* Cuts a share list ("1000,2000,") into out[1], out[2], ...: each share closed by ',' and all
 * digits, at most 16 of them and at most SSP1126_MAX_SHARES shares; a text behind the last ','
 * is ignored. Reading stops at stop (0: none). Returns the number of shares, or -1 when the list
 * breaks a limit. */
int SSP1126_SplitShares(const char *list, char (*out)[17], char stop);

/* One merchant-ID entry: the ID at byte 20 and the amount text at byte 51 of 97 bytes. Cuts the
 * list "ID:AMOUNT:;ID:AMOUNT:;" into entries (an item not closed by ';' is not taken; a part not
 * closed by ':' is not taken), at most SSP1126_MAX_MID_ENTRIES of them. Returns the count, or -1
 * when an ID is over 30 or an amount over 15 characters or not all digits, or there are more
 * items than SSP1126_MAX_MID_ITEMS or entries than the limit. */
int SSP1126_SplitMerchantIds(const char *list, unsigned char (*entries)[97]);

/* ---- the QR orders ---- */

/* "910000": needs the QR providers (F26.DAT) and field 4 (12 digits at most), else the cancel
 * "98" (reason 12); the QR ID of the coming payment goes to the register ("910003", field 57).
 * An ID that could not be sent is cancelled twice (reasons 0 and 12). 0, or 255 after "04". */
int VE724Purchase(IsoMessage *request);
/* "920000": field 48 the QR ID (at most 40 characters; missing: cancel 12); the QR payment of the
 * amount the last "910000" left, which reports to the register itself. */
int VE724StartPayment(IsoMessage *request);
/* "930000": the providers and field 48 as above; one inquiry of the ID. */
int VE724Inquery(IsoMessage *request);
/* The QR ID message "910003": 0 sent; 255 not sent or cancelled on the register (answered with
 * the cancel, reason 0). */
int SSP1126SendQRID(const char *qrId);
