// The key-management server's replies on arbitrary link input: one exchange through the network
// receiver (reads cut by the input) or the byte-wise receiver, then the reply parser on what was
// accepted. Input: a selector byte (bit 0: byte-wise; bits 1-2: the message code), then the link's
// bytes. On the network path each read takes one control byte first: 0xFD gives -13 (nothing
// yet), 0xFE a failure, any other value c delivers up to c + 1 bytes.
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "keymgr/kmsmsg.h"

namespace {
const uint8_t *g_in;
size_t g_len, g_pos;

int rd(int, unsigned char *buf, int cap, int) {
    if (g_pos >= g_len) return -1;
    uint8_t c = g_in[g_pos++];
    if (c == 0xFD) return -13;
    if (c == 0xFE) return -5;
    size_t n = std::min({static_cast<size_t>(c) + 1, g_len - g_pos, static_cast<size_t>(cap)});
    if (n == 0) return 0;
    memcpy(buf, g_in + g_pos, n);
    g_pos += n;
    return static_cast<int>(n);
}
int rd_byte(int, unsigned char *b, int) {
    if (g_pos >= g_len) return 603;
    *b = g_in[g_pos++];
    return 0;
}
int snd(int, const unsigned char *, int) { return 0; }
int rst(int) { return 0; }

bool inside(const KmsItem &it) {
    if (!it.value) return it.length == 0;
    const uint8_t *a = p_gbKmsVars.recv_area;
    return it.value >= a && it.value + it.length <= a + KMS_AREA_SIZE;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const int kCodes[4] = {135, 136, 148, 144};
    int code = kCodes[(data[0] >> 1) & 3];
    pcKMSReset = rst;
    pcKMSSendPack = snd;
    pcKMSNetRecv = rd;
    pcKMSRecvByte = rd_byte;
    p_gbKmsVars.comm_type = (data[0] & 1) ? 1 : 2;
    g_in = data + 1;
    g_len = size - 1;
    g_pos = 0;
    int len = 0;
    static const unsigned char body[3] = {1, 2, 3};
    if (KmsSendRecv(0, code, body, 3, p_gbKmsVars.recv_area, &len) != 0) return 0;
    if (len <= 0 || len > KMS_AREA_SIZE) __builtin_trap();
    KmsReplyItems it;
    if (KmsParseRecvPackage(&it, len, code) == 0) {
        if (!inside(it.return_code) || !inside(it.key_file) || !inside(it.token) || !inside(it.crl) ||
            !inside(it.hq_hqmac) || !inside(it.kms_id))
            __builtin_trap();
    }
    return 0;
}
