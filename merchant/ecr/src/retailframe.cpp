// The retail chain's frames: the card information, the check and parse of the register's request,
// the result frame.
#include <string.h>

#include "core/termconfig.h"
#include "ecr/retail.h"

namespace {

bool unpack8(const uint8_t *bcd, char *out) {
    for (int i = 0; i < 8; ++i) {
        const int hi = bcd[i] >> 4, lo = bcd[i] & 0x0F;
        if (hi > 9 || lo > 9) return false;
        out[2 * i] = static_cast<char>('0' + hi);
        out[2 * i + 1] = static_cast<char>('0' + lo);
    }
    out[16] = '\0';
    return true;
}

}  // namespace

int Retail_BuildCardInfo(const char *pan, unsigned char *out) {
    unsigned char data[30];
    memset(data, 0, sizeof data);
    if (pan) memcpy(data, pan, strnlen(pan, 20));
    data[29] = 0x03;  // offset 33 of the frame
    return P2_BuildFrame(P2_CARD_INFO, data, 30, out);
}

int Retail_ParseRequest(const unsigned char *frame, int n, P2Request *out) {
    // The fixed part (bytes 4-40), the item count, the final bytes, ETX and LRC.
    constexpr int kCount = 41;
    if (!frame || !out || n <= 43 || n > RETAIL_REQUEST_MAX || frame[0] != P2_STX || frame[3] != P2_REQUEST) return -1;
    int len = 0;
    if (!P2_Bcd2(frame + 1, &len) || len + 5 != n) return -1;
    if (frame[3 + len] != P2_ETX || Get_LRC(frame + 1, 3 + len) != frame[4 + len]) return -1;
    const int end = 3 + len;  // ETX
    if (kCount + 1 + 2 > end) return -1;
    const int count = frame[kCount];
    // The items are counted against what is left before any is taken.
    if (kCount + 1 + 17 * count + 2 != end) return -1;
    memset(out, 0, sizeof *out);
    out->type = P2_REQUEST;
    out->echo = frame[4];
    memcpy(out->reserved, frame + 5, 3);
    memcpy(out->amount, frame + 8, 8);
    char digits[17];
    if (!unpack8(out->amount, digits)) return -1;
    const char *p = digits;
    while (*p == '0') ++p;
    memcpy(out->amountText, p, strlen(p) + 1);
    out->segment = 255;  // not used by the retail chain
    memcpy(out->caller, frame + 35, 6);
    out->itemCount = count;
    if (count > 0) memcpy(out->lastItem, frame + kCount + 1 + 17 * (count - 1), 17);
    memcpy(out->final, frame + end - 2, 2);
    return 0;
}

int Retail_BuildResult(const P2Result *r, const uint8_t requestAmount[8], unsigned char *out) {
    unsigned char d[93];
    P2Result x = *r;
    memset(x.amount, 0, sizeof x.amount);
    memset(x.second, 0, sizeof x.second);
    memset(x.rrn, 0, sizeof x.rrn);
    const int n = P2_BuildResult(&x, out);  // the protocol-2 layout, cut after the trace number
    if (n != P2_RESULT_SIZE) return -1;
    memcpy(d, out + 4, sizeof d);
    memset(d + 29, 0, 16);  // bytes 33-48
    if (P2_Approved(r->code)) memcpy(d + 29, requestAmount, 8);
    memset(&x, 0, sizeof x);
    return P2_BuildFrame(P2_RESULT, d, 81, out);
}
