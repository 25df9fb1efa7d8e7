// The TypeA pad link's readers: TypeA_UnpackData on any bytes against a request of each kind
// (flagged requests too: a transport key is agreed once at the start), and a whole operation
// (port reader, reply checks, the echo exchange's scan of what follows) on a line that brings the
// input. Input: a selector byte, then the bytes.
#include <openssl/bn.h>
#include <string.h>

#include <vector>

#include "../../keymgr/tests/fakeport.h"
#include "keymgr/pedrki.h"

namespace {

// A pad that hands out a fixed key for the one 0xB1 request.
void agree_key() {
    fakeport::reset();
    SetRkiDownloadMode(1);
    fakeport::g_pad = [](const fakeport::Bytes &f) {
        if (f.size() < 72 || f[0] != 0xB1) return;
        unsigned char block[64] = {0, 0x10};
        for (int i = 0; i < 16; ++i) block[2 + i] = static_cast<unsigned char>(0x41 + i);
        BIGNUM *n = BN_bin2bn(&f[3], 64, nullptr), *e = BN_bin2bn(&f[67], 4, nullptr);
        BIGNUM *m = BN_bin2bn(block, 64, nullptr), *c = BN_new();
        BN_CTX *ctx = BN_CTX_new();
        BN_mod_exp(c, m, e, n, ctx);
        fakeport::Bytes r = {0xB1, 64};
        r.resize(66);
        BN_bn2binpad(c, r.data() + 2, 64);
        unsigned char x = 0;
        for (unsigned char b : r) x ^= b;
        r.push_back(x);
        fakeport::answer(r);
        BN_CTX_free(ctx);
        BN_free(n), BN_free(e), BN_free(m), BN_free(c);
    };
    unsigned char b[8] = {};
    if (TypeA_CryptTxk(b, b, 8, 10) != 0) __builtin_trap();
    fakeport::reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool keyed = (agree_key(), true);
    (void)keyed;
    if (size < 1 || size > 3 * TYPEA_BUF_SIZE) return 0;
    const uint8_t sel = data[0];
    static TypeAPack p;
    memset(&p, 0, sizeof p);
    static const unsigned char kinds[] = {0xFF, 0xF1, 0x02, 0xF0, 0xF2, 0xF3, 0xB1, 0x41};
    p.kind = kinds[sel & 7];
    p.cls = 0x09;
    p.cmd = (sel & 0x10) ? 0xA2 : 0x01;
    p.enc = (sel & 0x08) ? 1 : 0;  // flagged answers are deciphered
    p.send[0] = 0x31;
    p.send_len = 1;
    // Exactly the bytes given: AddressSanitizer sees a read past them.
    std::vector<unsigned char> frame(data + 1, data + size);
    TypeA_UnpackData(frame.data(), static_cast<int>(frame.size()), &p);

    fakeport::reset();
    SetRkiDownloadMode(1);
    fakeport::answer(fakeport::Bytes(data + 1, data + size));
    switch ((sel >> 5) & 3) {
        case 0:
            TypeA_PedRkiOpen();
            break;
        case 1: {
            std::vector<unsigned char> info(2048);
            TypeA_PedRkiReadInfo(1, info.data());
            break;
        }
        case 2: {
            std::vector<unsigned char> id(16);
            TypeA_PedRkiGetDevId(16, id.data());
            break;
        }
        default: {
            std::vector<unsigned char> key(32);
            int n = 32;
            TypeA_PedRkiReadPuk(1, &n, key.data());
            if (n < 0 || n > 32) __builtin_trap();
            break;
        }
    }
    return 0;
}
