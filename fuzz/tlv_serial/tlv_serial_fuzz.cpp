// The TLV reader of the cash-register line and the lookup by path, on an in-process port that
// serves the fuzzer's bytes. Input: two bytes of announced frame length (little-endian), one
// byte choosing a lookup path, then the bytes on the line. Every tree read stays inside the pool
// and depth limits, takes no more of the line than the frame announced, and writes back to what
// its lengths say.
#include <stdlib.h>
#include <string.h>

#include "../common/fuzz_port.h"
#include "core/termconfig.h"
#include "ecr/tlv.h"
#include "mdevice/vqport.h"

namespace {

int g_nodes;

void walk(const TlvNode *n, int depth) {
    if (!n || depth > TLV_MAX_DEPTH) abort();
    ++g_nodes;
    if (n->length < 0 || n->length > TLV_SERIAL_MAX) abort();
    if (n->value && n->value[n->length] != 0) abort();
    for (TlvChildCell *c = n->children; c; c = c->next) walk(c->child, depth + 1);
}

const int32_t kPaths[][8] = {
    {3, 0x72, 0xB1, 0x81},
    {3, 0x72, 0xB1, 0x82},
    {2, 0x72, 0xA4},
    {7, 0x72, 0xB2, 0xA2, 0xA1, 0xA1, 0xA1, 0x82},
    {4, 0x72, 0xB2, 0xA5, 0x81},
    {1, 0x72},
};

unsigned char g_out[2 * TLV_SERIAL_MAX + 16];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > 3 + 2 * TLV_SERIAL_MAX) return 0;
    const int announced = data[0] | data[1] << 8;
    const uint8_t sel = data[2];
    fuzzport::reset(data + 3, size - 3);
    memset(_TermConfig, 0, sizeof *_TermConfig);
    _TermConfig->PcPosProtocol = 1;
    _TermConfig->PcPosMedium = 3;
    fnTlvInit();
    TlvNode *root = getTLVMsg(0, announced);
    if (root != _tlv_buff) abort();
    const size_t taken = fuzzport::g_pos;
    if (taken > static_cast<size_t>(announced < TLV_SERIAL_MAX ? announced : TLV_SERIAL_MAX)) abort();
    if (!root && (MemsLen != 0 || MemsLen1 != 0)) abort();  // a refused tree leaves nothing behind
    g_nodes = 0;
    if (root) {
        walk(root, 1);
        const int n = getTLV(root, g_out);
        if (n < 2 || n > static_cast<int>(sizeof g_out)) abort();
        const int32_t *p = kPaths[sel % (sizeof kPaths / sizeof kPaths[0])];
        memset(_ChildArray, 0, sizeof _ChildArray);
        for (int i = 0; i < p[0]; ++i) _ChildArray[i] = p[1 + i];
        _ChildArray[10] = p[0];
        char out[14];
        memset(out, 0x5A, sizeof out);
        const int cap = 1 + sel % 13;
        if (TLV_GetChild(root, 0, out, cap)) {
            if (!memchr(out, 0, static_cast<size_t>(cap))) abort();
            for (int i = cap; i < static_cast<int>(sizeof out); ++i)
                if (out[i] != 0x5A) abort();  // nothing past the capacity
        } else {
            for (char c : out)
                if (c != 0x5A) abort();
        }
    }
    if (g_nodes > TLV_POOL_SIZE || MemsLen > TLV_POOL_SIZE || MemsLen1 > TLV_POOL_SIZE) abort();
    FreeTlvMem();
    if (MemsLen != 0 || MemsLen1 != 0 || _tlv_buff) abort();
    return 0;
}
