/* Small services of the application core: the FCS-16 frame checksum of the QR payload, the
 * default receipt options, the pending-charge test and the video player. */
#ifndef MERCHANT_CORE_SMALLSVC_H
#define MERCHANT_CORE_SMALLSVC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The platform's video player. */
#define VIDEO_PLAYER_PATH "/opt/bin/player"

/* Receipt options of a transaction: per copy (customer, then merchant) print directly 0/1 and
 * result-screen mode 0/1/2. */
typedef struct ReceiptPrintConfig {
    uint8_t customerDirect;
    uint8_t customerScreen;
    uint8_t merchantDirect;
    uint8_t merchantScreen;
} ReceiptPrintConfig;

/* The receipts of a transaction as printed, stored with its advice (56 bytes): the options
 * applied, whether each copy was printed (1) or not (0), and a text area the advice store fills
 * (tax code and reference number). */
typedef struct ReceiptPrintResult {
    ReceiptPrintConfig config; /* 0 */
    uint8_t customerPrinted;   /* 4 */
    uint8_t merchantPrinted;   /* 5 */
    char text[50];             /* 6 */
} ReceiptPrintResult;
#ifdef __cplusplus
static_assert(sizeof(ReceiptPrintConfig) == 4, "ReceiptPrintConfig is 4 bytes");
static_assert(sizeof(ReceiptPrintResult) == 56, "ReceiptPrintResult is 56 bytes");
#endif

/* FCS-16 (RFC 1662): initial 0xFFFF, reflected polynomial 0x8408, complemented. */
uint16_t compute_fcs_1(const uint8_t *bytes, int start, int count);
uint16_t compute_fcs(const uint8_t *bytes, int count);
/* 1, 0, 0, 1; a null pointer is ignored. */
void getDefaultConfigForPrintTrnReceiptConfig(ReceiptPrintConfig *cfg);
/* 0 when F24.DAT holds a not-reported charge list, else -1. */
int checkExistencePreviousCharge(void);
/* Runs the player on the video and waits for it: 0 once it ended (also when it could not be
 * started), -1 when no process could be created. */
int VqPlay_Video(const char *path);

#ifdef __cplusplus
}
#endif

#endif
