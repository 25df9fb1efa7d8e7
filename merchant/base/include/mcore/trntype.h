/* The entry codes of the current transaction: set by the message object when a transaction
 * starts (CreateMessage), read by the key handler. Main loop only. */
#ifndef MERCHANT_BASE_TRNTYPE_H
#define MERCHANT_BASE_TRNTYPE_H

#include <stdint.h>

typedef struct {
    uint8_t origin;
    uint8_t cardSource;
    uint8_t pinEntry;
    uint8_t purchaseRef;
} TransactionType;

#ifdef __cplusplus
static_assert(sizeof(TransactionType) == 4, "TransactionType is 4 bytes");
#endif

#ifdef __cplusplus
extern "C" {
#endif
extern TransactionType vq_TransactionType;
#ifdef __cplusplus
}
#endif

#endif
