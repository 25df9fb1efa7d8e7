/* The retail chain's cash-register link (protocol 3, serial): the frames and control bytes of
 * protocol 2 (ecr/protocol2.h) with a reduced message set. The register answers the card
 * information only with ACK and always sends a purchase request; the cashier then chooses on the
 * terminal what to do with it (a purchase, a payment service, a QR purchase or the inquiry of the
 * last QR purchase).
 *
 * Card information 0x89: 37 bytes, the clear PAN and no terminal id. Request 0x91: at most 80
 * bytes are read; the fixed part of protocol 2 up to byte 40, the item count at byte 41 and its
 * 17-byte items, the two final bytes. Result 0x92: 88 bytes, the request's amount in bytes 33-40,
 * the clear PAN, no RRN. Every request is checked whole (LEN, ETX, LRC, the items within the
 * frame) before anything is taken from it; otherwise NAK. Main thread only. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "ecr/protocol2.h"

#define RETAIL_CARD_INFO_SIZE 37
#define RETAIL_RESULT_SIZE 88
#define RETAIL_REQUEST_MAX 80

/* What the exchange is for: -1 none, 0 purchase, 1 payment service, 2 QR purchase, 3 QR inquiry
 * of the last QR purchase. While it is not -1, Cancel in a form answers the register "98". */
enum { RETAIL_NONE = -1, RETAIL_PURCHASE = 0, RETAIL_SERVICE = 1, RETAIL_QR = 2, RETAIL_QR_INQUIRY = 3 };
extern std::atomic<int16_t> GralvenorBuyType;
/* The QR text of the retail chain's QR purchase (a scanned code, or the text the purchase makes). */
extern char barcodeBuff_Gralvenor[1000];

/* ---- frames ---- */

/* The card information of the PAN at out (37 bytes); its length. */
int Retail_BuildCardInfo(const char *pan, unsigned char *out);
/* 0 when the n bytes are a whole 0x91 request of the retail chain (lead byte, LEN equal to
 * n - 5, ETX, LRC, the items within the frame, digits where digits belong), parsed into out
 * (amount, echo, caller, items, final bytes); -1 when refused (NAK). */
int Retail_ParseRequest(const unsigned char *frame, int n, P2Request *out);
/* The 88-byte result frame at out (100 bytes of room): the fields of r (its amounts and RRN are
 * not used) and, for an approved code, the request's amount (8 bytes packed BCD); its length. */
int Retail_BuildResult(const P2Result *r, const uint8_t requestAmount[8], unsigned char *out);

/* ---- the link ---- */

/* The exchange after a card read at idle: 0 with the request's tree built, 255 otherwise. */
int fn_Call_ECR_Gralvenor(void);
int fn_Send_Info_Message_Gralvenor(void);
int fn_Get_Auth_Message_Gralvenor(void);
int fn_Fill_TLV_Gralvenor(void);
/* The result frame (the code, the trace number or null, an unused text, the approval code): up to
 * three sends; "98" goes out once without a wait or EOT (255); ACK: EOT and 0; NAK: EOT and 255;
 * no answer after the third send: 255 without EOT. */
int fn_Send_Auth_Response_Gralvenor(const char *code, const char *stan, const char *unused, const char *approval);
/* The register's control byte within 50 ticks, or 255 (ESC sends EOT first). */
int Get_ACK_NAK_Msg_Gralvenor(void);
int Send_ACK_Gralvenor(void);
int Send_NAK_Gralvenor(void);
int Send_EOT_Gralvenor(void);
unsigned char Get_LRC_Gralvenor(const unsigned char *data, int count);
int Get_Response_Code_Desc_Gralvenor(const char *code, char *out);
/* Opens the choice of the transaction kind ("Purchase", "Payment Service"), or runs the QR
 * purchase at once when the kind is already RETAIL_QR. */
int fn_Choose_TransactionType_Gralvenor(void);
/* Stores the chosen kind and runs it; another value is returned unchanged. */
int fn_Get_TransactionType_Gralvenor_Callback(int kind);
