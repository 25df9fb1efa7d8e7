// The hexadecimal TLV reader of the payment-service list: arbitrary text with an arbitrary limit.
// Input: two bytes of limit offset, then the text. Every node read lies inside the limit.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ecr/tlvhex.h"
#include "mdevice/vqport.h"

namespace {

int g_nodes;

void walk(const TlvNode *n, int depth) {
    if (!n || depth > TLV_MAX_DEPTH) abort();
    ++g_nodes;
    if (n->length < 0 || n->length > RS232_BUFF_SIZE / 2) abort();
    if (n->value && n->value[n->length] != 0) abort();
    for (TlvChildCell *c = n->children; c; c = c->next) walk(c->child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size - 2 > RS232_BUFF_SIZE) return 0;
    size_t n = size - 2;
    memset(Rs232_Buff, 'Z', RS232_BUFF_SIZE);
    memcpy(Rs232_Buff, data + 2, n);
    int limit = static_cast<int>(n) - (data[0] % 4) + (data[1] % 3);
    if (limit > RS232_BUFF_SIZE) limit = RS232_BUFF_SIZE;
    Tlv_cIndex = 0;
    TlvNode *root = getTLVMsg_PS(limit);
    if (Tlv_cIndex < 0 || Tlv_cIndex > (limit > 0 ? limit : 0)) abort();
    Tlv_cIndex = 0;
    g_nodes = 0;
    if (root) walk(root, 1);
    if (g_nodes > TLV_POOL_SIZE || MemsLen > TLV_POOL_SIZE || MemsLen1 > TLV_POOL_SIZE) abort();
    FreeTlvMem();
    if (MemsLen != 0 || MemsLen1 != 0) abort();
    return 0;
}
