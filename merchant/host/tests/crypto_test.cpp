// DES, its CBC contexts, Vqdes, CalcMac, the PIN block and the BCD conversions, against OpenSSL.
#include <gtest/gtest.h>
#include <string.h>

#include "device/vqdes.h"
#include "host/des.h"
#include "host/hostcrypto.h"
#include "testutil.h"

using namespace hosttest;

namespace {

// Compares the DES contexts, Vqdes, CalcMac and GenPinBlock with OpenSSL results, fixed vectors
// and values composed block by block, and checks the BCD and length conversions against literals.
// Random keys and data come from generators with fixed seeds, so the index printed on a failure
// points to a repeatable case. Small helpers wrap the calls under test and size their buffers,
// while ossl supplies the reference. The PIN test also depends on a global key, which it loads
// before the first call.
const Bytes kKey8 = hex("0123456789ABCDEF");
const Bytes kMPK = hex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
const Bytes kPPK = hex("1C1C1C1C1C1C1C1C 2A2A2A2A2A2A2A2A 3B3B3B3B3B3B3B3B");
const unsigned char kZeroIV[8] = {0};

// Under a zero IV the CBC of a single block equals its ECB, so callers pass exactly 8 bytes; a
// second block would be chained to the first. The context is set up anew on each call, so no chain
// carries over.
Bytes des_ecb(const unsigned char *key, const Bytes &in, int enc) {
    DES_CBC_CTX ctx;
    Bytes out(in.size());
    DES_CBCInit(&ctx, key, kZeroIV, enc);
    EXPECT_EQ(DES_CBCUpdate(&ctx, out.data(), in.data(), static_cast<unsigned>(in.size())), 0);
    return out;
}

// The key's size selects the cipher: 8 bytes give single DES, 24 give triple DES.
Bytes mac(const Bytes &data, const Bytes &key) {
    Bytes out(8);
    CalcMac(data.data(), key.data(), out.data(), static_cast<int>(data.size()), static_cast<int>(key.size()));
    return out;
}

// The last block of OpenSSL's CBC over the data zero-padded to a multiple of 8.
Bytes ossl_cbc_mac(const char *name, const Bytes &key, Bytes data) {
    // Rounds the length up: 17 bytes become 24, 16 stay 16. The data arrives by value, so the
    // caller's bytes keep their length. At least one byte is needed, or there is no last block to
    // return.
    data.resize((data.size() + 7) / 8 * 8, 0);
    Bytes c = ossl(name, key.data(), kZeroIV, data, true);
    return Bytes(c.end() - 8, c.end());
}

}  // namespace

TEST(Des, KnownBlockAndOpenSslBothWays) {
    EXPECT_EQ(tohex(des_ecb(kKey8.data(), Bytes{'N', 'o', 'w', ' ', 'i', 's', ' ', 't'}, 1)), "3F A4 0E 8A 98 4D 48 15");
    std::mt19937 rng(1);
    for (int i = 0; i < 1000; ++i) {
        Bytes key = random_bytes(rng, 8), block = random_bytes(rng, 8);
        ASSERT_EQ(des_ecb(key.data(), block, 1), ossl("DES-ECB", key.data(), nullptr, block, true)) << i;
        ASSERT_EQ(des_ecb(key.data(), block, 0), ossl("DES-ECB", key.data(), nullptr, block, false)) << i;
    }
}

TEST(Des, CbcUpdateRefusesPartialBlocksAndRestarts) {
    DES_CBC_CTX ctx;
    DES_CBCInit(&ctx, kKey8.data(), kZeroIV, 1);
    Bytes in(16, 0x5A), out(16, 0xEE);
    // 12 is not a multiple of 8, so the call returns 1 and writes nothing, not even the first
    // whole block; the 0xEE fill shows that. The 16-byte call after it still matches OpenSSL from
    // the zero IV, so the refusal leaves the chain where it was.
    EXPECT_EQ(DES_CBCUpdate(&ctx, out.data(), in.data(), 12), 1);
    EXPECT_EQ(out, Bytes(16, 0xEE));
    ASSERT_EQ(DES_CBCUpdate(&ctx, out.data(), in.data(), 16), 0);
    Bytes again(16);
    // Puts the chain back to the IV. Without it the second pass would start from the last
    // ciphertext block and differ from the first.
    DES_CBCRestart(&ctx);
    DES_CBCUpdate(&ctx, again.data(), in.data(), 16);
    EXPECT_EQ(again, out);
    EXPECT_EQ(out, ossl("DES-CBC", kKey8.data(), kZeroIV, in, true));
}

// DESX and triple DES against OpenSSL, in both directions and after a restart.
TEST(Des, DesxAndTripleDesContextsMatchOpenSsl) {
    std::mt19937 rng(2);
    for (int i = 0; i < 50; ++i) {
        // The data runs from one to six whole blocks (i = 7 gives 16 bytes), so no padding is
        // involved, and random bytes serve as ciphertext when enc is 0.
        Bytes key = random_bytes(rng, 24), iv = random_bytes(rng, 8), data = random_bytes(rng, 8 * (1 + i % 6));
        for (int enc = 0; enc <= 1; ++enc) {
            Bytes out(data.size()), again(data.size());
            DESX_CBC_CTX x;
            DESX_CBCInit(&x, key.data(), iv.data(), enc);
            DESX_CBCUpdate(&x, out.data(), data.data(), static_cast<unsigned>(data.size()));
            ASSERT_EQ(out, ossl("DESX-CBC", key.data(), iv.data(), data, enc)) << i;
            DESX_CBCRestart(&x);
            DESX_CBCUpdate(&x, again.data(), data.data(), static_cast<unsigned>(data.size()));
            ASSERT_EQ(again, out);

            DES3_CBC_CTX t;
            DES3_CBCInit(&t, key.data(), iv.data(), enc);
            DES3_CBCUpdate(&t, out.data(), data.data(), static_cast<unsigned>(data.size()));
            ASSERT_EQ(out, ossl("DES-EDE3-CBC", key.data(), iv.data(), data, enc)) << i;
            DES3_CBCRestart(&t);
            DES3_CBCUpdate(&t, again.data(), data.data(), static_cast<unsigned>(data.size()));
            ASSERT_EQ(again, out);
        }
    }
}

// The four-pass variant equals its steps composed from OpenSSL single DES.
TEST(Des, FourPassVariantEqualsComposedSingleDes) {
    std::mt19937 rng(3);
    for (int i = 0; i < 30; ++i) {
        Bytes key = random_bytes(rng, 24), iv = random_bytes(rng, 8), data = random_bytes(rng, 32);
        const unsigned char *k1 = key.data(), *k2 = key.data() + 8, *k3 = key.data() + 16;
        for (int enc = 0; enc <= 1; ++enc) {
            // Schedules: K1 given direction, K2 the other, then K3 (encrypt) or K1 (decrypt).
            auto step = [&](const unsigned char *k, bool e, const Bytes &b) { return ossl("DES-ECB", k, nullptr, b, e); };
            Bytes expect, chain = iv;
            for (size_t off = 0; off < data.size(); off += 8) {
                // The input block is kept beside the working copy because decryption needs the
                // untouched ciphertext as the next chain value.
                Bytes blk(data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off) + 8), w = blk;
                if (enc)
                    for (int j = 0; j < 8; ++j) w[j] ^= chain[j];
                // Encrypting runs E(K1) D(K2) E(K1) E(K3), decrypting D(K1) E(K2) D(K1) D(K1). K3
                // enters only when encrypting, so each direction is checked against its own
                // composed value and not by a round trip.
                w = step(k1, enc, w);
                w = step(k2, !enc, w);
                w = step(k1, enc, w);
                w = step(enc ? k3 : k1, enc, w);
                if (enc) {
                    chain = w;
                } else {
                    for (int j = 0; j < 8; ++j) w[j] ^= chain[j];
                    chain = blk;
                }
                expect.insert(expect.end(), w.begin(), w.end());
            }
            DES3_CBC_CTX t;
            Bytes out(data.size()), again(data.size());
            DES3_CBCInit24(&t, key.data(), iv.data(), enc);
            DES3_CBCUpdate24(&t, out.data(), data.data(), static_cast<unsigned>(data.size()));
            ASSERT_EQ(out, expect) << i;
            DES3_CBCRestart24(&t);
            DES3_CBCUpdate24(&t, again.data(), data.data(), static_cast<unsigned>(data.size()));
            ASSERT_EQ(again, out);
        }
    }
}

TEST(Vqdes, SingleAndTripleAsSpecified) {
    std::mt19937 rng(4);
    for (int i = 0; i < 100; ++i) {
        Bytes key = random_bytes(rng, 24), block = random_bytes(rng, 8), out(8), back(8);
        // The last argument is the key length: with 8 only K1 of the 24-byte buffer counts, with
        // 24 all three parts do.
        Vqdes(block.data(), out.data(), key.data(), 1, 8);
        ASSERT_EQ(out, ossl("DES-ECB", key.data(), nullptr, block, true));
        Vqdes(block.data(), out.data(), key.data(), 1, 24);
        ASSERT_EQ(out, ossl("DES-EDE3-ECB", key.data(), nullptr, block, true));
        // Deciphering takes the keys in the same order: D(K1) E(K2) D(K3).
        Vqdes(block.data(), back.data(), key.data(), 0, 24);
        // OpenSSL's own des-ede3 decryption begins with K3, so it cannot be the reference here;
        // the three single steps are chained instead. Both orders agree when K1 equals K3.
        Bytes d = ossl("DES-ECB", key.data(), nullptr, block, false);
        d = ossl("DES-ECB", key.data() + 8, nullptr, d, true);
        d = ossl("DES-ECB", key.data() + 16, nullptr, d, false);
        ASSERT_EQ(back, d);
    }
}

TEST(CalcMac, SingleDesVector) {
    // The text is 24 characters, three full blocks, so this vector does not depend on padding.
    const std::string text = "Now is the time for all ";
    EXPECT_EQ(tohex(mac(Bytes(text.begin(), text.end()), kKey8)), "70 A3 06 40 CC 76 DD 8B");
}

TEST(CalcMac, TripleDesEveryLengthMatchesOpenSsl) {
    std::mt19937 rng(5);
    Bytes data = random_bytes(rng, 1400);
    // Covers every remainder modulo 8, from one byte (seven zeros added) to 175 full blocks. The
    // match shows triple DES applied to each block, not just to the last.
    for (size_t n = 1; n <= 1400; ++n) {
        Bytes d(data.begin(), data.begin() + static_cast<long>(n));
        ASSERT_EQ(mac(d, kMPK), ossl_cbc_mac("DES-EDE3-CBC", kMPK, d)) << n;
    }
}

TEST(CalcMac, PaddingAndEqualKeyParts) {
    std::mt19937 rng(6);
    Bytes d17 = random_bytes(rng, 17), d16(d17.begin(), d17.begin() + 16);
    // 16 bytes: two blocks, no extra; 17: the third block is byte 16 and seven zeros.
    Bytes padded = d17;
    padded.resize(24, 0);
    EXPECT_EQ(mac(d16, kMPK), ossl_cbc_mac("DES-EDE3-CBC", kMPK, d16));
    EXPECT_EQ(mac(d17, kMPK), mac(padded, kMPK));
    EXPECT_NE(mac(d17, kMPK), mac(d16, kMPK));
    // With K1 = K2 = K3 the decryption in the middle undoes the first encryption, so triple DES
    // reduces to single DES and both key lengths must give the same MAC.
    Bytes triple = kKey8;
    triple.insert(triple.end(), kKey8.begin(), kKey8.end());
    triple.insert(triple.end(), kKey8.begin(), kKey8.end());
    EXPECT_EQ(mac(d17, triple), mac(d17, kKey8));
}

// Each MAC is under the key bytes given at that call, whatever key came before on the thread: a
// key buffer changed in place (one byte of K1, K2 or K3), the same bytes under another length, and
// a key used again after others.
TEST(CalcMac, EveryCallUsesItsOwnKeyBytes) {
    std::mt19937 rng(8);
    Bytes d = random_bytes(rng, 109);
    Bytes key = random_bytes(rng, 24);
    auto expect = [&](const Bytes &k, int len) {
        if (len == 8) return ossl_cbc_mac("DES-CBC", Bytes(k.begin(), k.begin() + 8), d);
        if (len == 16) return ossl_cbc_mac("DES-EDE-CBC", Bytes(k.begin(), k.begin() + 16), d);
        return ossl_cbc_mac("DES-EDE3-CBC", k, d);
    };
    // Passes the same buffer address each time while its bytes change, so a key schedule
    // remembered by pointer or length alone would show up as a stale MAC.
    auto mac_in_place = [&](int len) {
        Bytes out(8);
        CalcMac(d.data(), key.data(), out.data(), static_cast<int>(d.size()), len);
        return out;
    };
    const Bytes first = key;
    for (int len : {24, 16, 8, 24}) ASSERT_EQ(mac_in_place(len), expect(key, len)) << len;
    for (int len : {24, 16, 8}) {
        ASSERT_EQ(mac_in_place(len), expect(key, len)) << len;
        // These are the first and last bytes of K1, K2 and K3. At length 8 a change from byte 8 on
        // must leave the MAC as it was, and at length 16 one from byte 16 on. The flips add up
        // across the lengths, so the original key has to be put back afterwards.
        for (int byte : {0, 7, 8, 15, 16, 23}) {
            key[static_cast<size_t>(byte)] ^= 0x10;  // a key bit (not a parity bit)
            ASSERT_EQ(mac_in_place(len), expect(key, len)) << byte << " " << len;
        }
    }
    key = first;
    EXPECT_EQ(mac_in_place(24), expect(key, 24));
    EXPECT_EQ(mac(d, kMPK), ossl_cbc_mac("DES-EDE3-CBC", kMPK, d));
    EXPECT_EQ(mac_in_place(24), expect(key, 24));
}

TEST(CalcMac, EqualsVqdesBlockByBlock) {
    std::mt19937 rng(7);
    Bytes d = random_bytes(rng, 109), p = d;
    // 109 bytes become 112, or 14 blocks. Each is XORed with the previous output and enciphered,
    // and the last output is the MAC.
    p.resize(112, 0);
    unsigned char chain[8] = {0}, x[8];
    for (size_t off = 0; off < p.size(); off += 8) {
        XOR(chain, p.data() + off, x);
        Vqdes(x, chain, kMPK.data(), 1, 24);
    }
    EXPECT_EQ(mac(d, kMPK), Bytes(chain, chain + 8));
}

struct PinCase {
    const char *pin, *pan, *clear, *enciphered;
};

TEST(GenPinBlock, FormatZeroUnderPpk) {
    // GenPinBlock takes no key argument and works under the global PPK, so all 24 bytes must be in
    // place before the first call.
    memcpy(PPK, kPPK.data(), 24);
    const PinCase cases[] = {
        {"1234", "4111111111111111", "041225EEEEEEEEEE", "A7047B51E6266C42"},
        {"1234", "3567682554028949", "0412427DAABFD76B", "9C4E155D47F28BFD"},
        {"12345", "6037991234567890123", "0512266BA9876FED", "EF8235DC54584E8C"},
    };
    for (const PinCase &c : cases) {
        Bytes clear = hex(c.clear);
        // The reference: OpenSSL des-ede3 ECB of the clear block under the PIN key.
        ASSERT_EQ(ossl("DES-EDE3-ECB", kPPK.data(), nullptr, clear, true), hex(c.enciphered)) << c.pan;
        Bytes out(8);
        ASSERT_EQ(GenPinBlock(c.pin, c.pan, out.data(), static_cast<int>(strlen(c.pin)), static_cast<int>(strlen(c.pan))), 0);
        EXPECT_EQ(out, hex(c.enciphered)) << c.pan;
    }
    // The PAN block of 3567682554028949 is 00 00 76 82 55 40 28 94: PIN field 04 12 34 FF.. xor it.
    Bytes pinfield = hex("041234FFFFFFFFFF"), panblock = hex("0000768255402894"), x(8);
    XOR(pinfield.data(), panblock.data(), x.data());
    EXPECT_EQ(tohex(x), "04 12 42 7D AA BF D7 6B");
    // A 19-digit PAN: its first six digits do not enter the block.
    Bytes a(8), b(8);
    // The last PAN digit is left out too: the block holds 123456789012. PIN field 05 12 34 5F FF
    // FF FF FF xor 00 00 12 34 56 78 90 12 gives 05 12 26 6B A9 87 6F ED, the clear value in the
    // table.
    GenPinBlock("12345", "6037991234567890123", a.data(), 5, 19);
    GenPinBlock("12345", "9999991234567890123", b.data(), 5, 19);
    EXPECT_EQ(a, b);
    EXPECT_EQ(GenPinBlock("12a4", "4111111111111111", a.data(), 4, 16), -1);
    EXPECT_EQ(GenPinBlock("1234567890123", "4111111111111111", a.data(), 13, 16), -1);
}

TEST(Bcd, ConversionsTable) {
    // For an odd count, alignment 1 puts a zero digit in front and alignment 2 fills the end, with
    // F when pad is 1 and 0 when it is 0. The sign = becomes D, and x becomes 0.
    struct {
        const char *text;
        int count, alignment, pad;
        const char *bytes;
    } cases[] = {
        {"123", 3, 1, 0, "01 23"}, {"123", 3, 2, 1, "12 3F"}, {"123", 3, 2, 0, "12 30"},
        {"12=4", 4, 1, 0, "12 D4"}, {"aF", 2, 1, 0, "AF"},   {"x9", 2, 1, 0, "09"},
    };
    for (auto &c : cases) {
        unsigned char out[4];
        str2bcd(c.text, out, c.count, c.alignment, c.pad);
        EXPECT_EQ(tohex(out, strlen(c.text) / 2 + strlen(c.text) % 2), c.bytes) << c.text;
    }
    char t[8] = {0};
    const unsigned char b[] = {0x12, 0x3D};
    bcd2str(b, t, 4);
    EXPECT_STREQ(t, "123=");
    memset(t, 0, sizeof t);
    // The count is in digits and an odd one loses its last digit: 3 yields only the whole byte 12.
    bcd2str(b, t, 3);
    EXPECT_STREQ(t, "12");
    const unsigned char h[] = {0x0A, 0xFF};
    memset(t, 0, sizeof t);
    // Here the count is in bytes, so 2 gives four characters, and hex letters stay letters.
    bcd2str2(h, t, 2);
    EXPECT_STREQ(t, "0AFF");
    unsigned char l[2];
    EXPECT_EQ(encodeLength(120, l, 3), 2);
    EXPECT_EQ(tohex(l, 2), "01 20");
    EXPECT_EQ(encodeLength(100, l, 2), -1);  // does not drop digits
    // Still reads 01 20, so the refused encodeLength call before it must leave the buffer
    // unchanged. Here 4 counts digits, not bytes.
    EXPECT_EQ(decodeLength(l, 4), 120);
    l[0] = 0x1A;
    EXPECT_EQ(decodeLength(l, 2), -1);
}
