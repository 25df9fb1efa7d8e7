// One seeded run of 2,000 random cases against OpenSSL 3 EVP: every mode, every key length, data
// of 1 to 256 blocks, each case again with input and output in the same buffer. Then every length
// of 0 to 9 blocks (and the bytes between, where a mode takes them) for the AES modes, where the
// random cases seldom fall: the empty and partial last blocks of CTR and GCM, a changed GCM tag.
#include <gtest/gtest.h>

#include <random>

#include "ossl.h"
#include "ped_alg/ped_cipher.h"

using namespace pedtest;

namespace {

// Runs the same input through the daemon's cipher functions and through OpenSSL and demands equal
// bytes. ours and reference turn a mode, cipher and direction into the matching calls on each
// side; GCM, with its extra data and tag, is called from the tests directly. Both tests draw keys
// and data from a generator with a fixed seed, so a failing case comes back on each run. That
// holds while the order of the draws is unchanged.
enum Mode { ECB, CBC, OFB, CFB, CFB8, CTR, CMAC, GCM, CBC_DF, kModes };
// Indexed by Mode, so the order must follow the enum.
const char *kNames[] = {"ECB", "CBC", "OFB", "CFB", "CFB8", "CTR", "CMAC", "GCM", "CBC_DF"};

Bytes rnd(std::mt19937 &g, size_t n) {
    Bytes b(n);
    // One draw per byte, of which the low eight bits are kept.
    for (auto &x : b) x = static_cast<unsigned char>(g());
    return b;
}

// Our result; in_place runs with one buffer for input and output.
Bytes ours(Mode m, bool aes, bool enc, const Bytes &key, const Bytes &iv, const Bytes &in, bool in_place) {
    // 0x30 stands for AES and 0x20 for DES, with the low bit set to encrypt: AES encryption is
    // 0x31, DES decryption 0x20.
    unsigned char mode = static_cast<unsigned char>((aes ? 0x30 : 0x20) | (enc ? 1 : 0));
    int kl = static_cast<int>(key.size()), n = static_cast<int>(in.size());
    // A copy, because the in-place run overwrites its input and the caller still needs the
    // original.
    Bytes buf = in, out(in.size() + 16);
    unsigned char *dst = in_place ? buf.data() : out.data();
    // iv is const here and used again for the in-place run, so CTR works on a copy.
    Bytes ivc = iv;
    int rc = 0;
    switch (m) {
        case ECB: rc = iECB(buf.data(), dst, n, key.data(), kl, mode); break;
        case CBC: rc = iCBC(iv.data(), buf.data(), dst, n, key.data(), kl, mode); break;
        case CBC_DF: rc = iCBC_DF(iv.data(), buf.data(), dst, n, key.data(), kl, mode); break;
        case OFB: rc = iOFB(iv.data(), buf.data(), dst, n, key.data(), kl, mode); break;
        case CFB: rc = iCFB(iv.data(), buf.data(), dst, n, key.data(), kl, mode); break;
        case CFB8: rc = iCFB8(iv.data(), buf.data(), dst, n, key.data(), kl, mode); break;
        case CTR: rc = iCTR(ivc.data(), buf.data(), dst, n, key.data(), kl, mode); break;
        case CMAC:
            // CMAC gets the cipher without a direction bit and writes one block to out, whatever
            // in_place says: 16 bytes for AES, 8 for DES.
            rc = iCMAC(buf.data(), n, key.data(), kl, aes ? 0x30 : 0x20, out.data());
            return rc ? Bytes{} : Bytes(out.begin(), out.begin() + (aes ? 16 : 8));
        default: break;
    }
    // An error becomes an empty result, which cannot equal a reference that has data.
    if (rc) return {};
    Bytes r(dst, dst + n);
    return r;
}

Bytes reference(Mode m, bool aes, bool enc, const Bytes &key, const Bytes &iv, const Bytes &in) {
    auto name = [&](const std::string &mode) { return aes ? aes_name(key.size(), mode) : des_name(key.size(), mode); };
    switch (m) {
        case ECB: return ossl_cipher(name("ECB"), key, nullptr, in, enc);
        case CBC: return ossl_cipher(name("CBC"), key, &iv, in, enc);
        // OFB XORs the data with a key stream, so both directions are the same operation and enc
        // has no effect. CTR below is alike.
        case OFB: return ossl_cipher(name("OFB"), key, &iv, in, true);
        case CFB: return ossl_cipher(name("CFB"), key, &iv, in, enc);
        case CFB8: return ossl_cipher(name("CFB8"), key, &iv, in, enc);
        case CTR: return ossl_cipher(name("CTR"), key, &iv, in, true);
        // OpenSSL's CMAC is set up with the name of the CBC cipher.
        case CMAC: return ossl_cmac(name("CBC"), key, in);
        case CBC_DF: {  // composed of single-block ECB calls
            size_t n = aes ? 16 : 8;
            // The chain value is one block; for DES that is the first 8 of the 16 random IV bytes.
            Bytes c(iv.begin(), iv.begin() + n), out;
            for (size_t off = 0; off < in.size(); off += n) {
                Bytes blk(in.begin() + off, in.begin() + off + n);
                if (!enc) {
                    // c holds the previous plaintext block, or the IV at first. Decryption
                    // computes P = D(C xor c), and that P is both the output and the next c.
                    for (size_t i = 0; i < n; ++i) c[i] ^= blk[i];
                    c = ossl_cipher(name("ECB"), key, nullptr, c, false);
                    out.insert(out.end(), c.begin(), c.end());
                } else {
                    // The block is encrypted first and then XORed with the previous plaintext, the
                    // reverse of the steps above; the plaintext block itself is kept for the next
                    // round.
                    Bytes e = ossl_cipher(name("ECB"), key, nullptr, blk, true);
                    for (size_t i = 0; i < n; ++i) e[i] ^= c[i];
                    out.insert(out.end(), e.begin(), e.end());
                    c = blk;
                }
            }
            return out;
        }
        default: return {};
    }
}

Bytes ossl_gcm(const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &in, Bytes *tag) {
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, aes_name(key.size(), "GCM").c_str(), nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Initialised in two steps, because the IV length has to be set after the cipher is chosen and
    // before the IV is read.
    EVP_EncryptInit_ex2(ctx, c, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
    EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.data(), nullptr);
    int l = 0;
    // A null output pointer marks the bytes as additional data, which must come before the
    // plaintext.
    if (!aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &l, aad.data(), static_cast<int>(aad.size()));
    Bytes out(in.size());
    if (!in.empty()) EVP_EncryptUpdate(ctx, out.data(), &l, in.data(), static_cast<int>(in.size()));
    // The tag can be fetched only once the encryption is finished.
    EVP_EncryptFinal_ex(ctx, nullptr, &l);
    tag->assign(16, 0);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag->data());
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    return out;
}

TEST(PedDifferential, TwoThousandSeededCasesAgainstOpenssl) {
    std::mt19937 g(20261213);
    int counts[kModes] = {0};
    for (int i = 0; i < 2000; ++i) {
        Mode m = static_cast<Mode>(g() % kModes);
        // CFB8 is run with DES alone, CTR and GCM with AES alone; the other modes draw the cipher.
        bool aes = (m == CFB8) ? false : (m == CTR || m == GCM) ? true : (g() & 1);
        bool enc = g() & 1;
        static const int des_lens[] = {8, 16, 24}, aes_lens[] = {16, 24, 32};
        int kl = aes ? aes_lens[g() % 3] : des_lens[g() % 3];
        int bs = aes ? 16 : 8;
        int blocks = 1 + static_cast<int>(g() % 256);
        int len = blocks * bs;
        // Takes off less than one block, so at least one byte is left: a single DES block gives 1
        // to 8 bytes.
        if (m == CFB8 || m == CTR || m == CMAC || m == GCM) len -= static_cast<int>(g() % bs);  // any length
        Bytes key = rnd(g, kl), iv = rnd(g, 16), in = rnd(g, len);
        SCOPED_TRACE(std::string("case ") + std::to_string(i) + " " + kNames[m] + (aes ? " AES" : " DES") +
                     " key " + std::to_string(kl) + " len " + std::to_string(len) + (enc ? " enc" : " dec"));
        ++counts[m];
        if (m == GCM) {
            // IVs of 1 to 64 bytes reach beyond the usual 12, which GCM processes in a different
            // way. The additional data may be empty.
            Bytes gi = rnd(g, 1 + g() % 64), aad = rnd(g, g() % 48), tag, ct(len), back(len), t(16);
            Bytes ref = ossl_gcm(key, gi, aad, in, &tag);
            ASSERT_EQ(iAesGcm(gi.data(), static_cast<int>(gi.size()), in.data(), ct.data(), len, aad.data(),
                              static_cast<int>(aad.size()), t.data(), 16, key.data(), kl, 1),
                      0);
            ASSERT_EQ(ct, ref);
            ASSERT_EQ(t, tag);
            Bytes io = ct;  // in place, both directions
            ASSERT_EQ(iAesGcm(gi.data(), static_cast<int>(gi.size()), io.data(), io.data(), len, aad.data(),
                              static_cast<int>(aad.size()), t.data(), 16, key.data(), kl, 0),
                      0);
            ASSERT_EQ(io, in);
            continue;
        }
        Bytes ref = reference(m, aes, enc, key, iv, in);
        // An empty reference means that OpenSSL refused the case; it would match an empty result
        // from ours and hide a double failure.
        ASSERT_FALSE(ref.empty());
        ASSERT_EQ(X(ours(m, aes, enc, key, iv, in, false)), X(ref));
        // CMAC has no output of the data's length, so an in-place run would repeat the first.
        if (m != CMAC) {
            ASSERT_EQ(X(ours(m, aes, enc, key, iv, in, true)), X(ref)) << "in place";
        }
    }
    // 2,000 cases over 9 modes average about 222 each; the floor of 150 shows that no mode was
    // left nearly untested.
    for (int m = 0; m < kModes; ++m) EXPECT_GT(counts[m], 150) << kNames[m];
}

TEST(PedDifferential, AesRunsOfZeroToNineBlocksAgainstOpenssl) {
    std::mt19937 g(7);
    for (int kl : {16, 32}) {
        // The additional data has 21 bytes, one full block and a partial one.
        Bytes key = rnd(g, kl), iv = rnd(g, 16), gi = rnd(g, 12), aad = rnd(g, 21);
        for (int len = 0; len <= 144; ++len) {
            SCOPED_TRACE("key " + std::to_string(kl) + " len " + std::to_string(len));
            Bytes in = rnd(g, len);
            // ECB and CBC take whole blocks only, so they run at 16, 32 and so on up to 144.
            if (len % 16 == 0 && len > 0) {
                for (Mode m : {ECB, CBC})
                    for (bool enc : {true, false})
                        ASSERT_EQ(X(ours(m, true, enc, key, iv, in, true)), X(reference(m, true, enc, key, iv, in)))
                            << kNames[m] << (enc ? " enc" : " dec");
            }
            // At length 0 both sides would be empty, just as after an error in ours, so the
            // comparison would prove nothing.
            if (len > 0) {
                ASSERT_EQ(X(ours(CTR, true, true, key, iv, in, true)), X(reference(CTR, true, true, key, iv, in)));
            }
            Bytes tag, ct(len), back(len), t(16);
            Bytes ref = ossl_gcm(key, gi, aad, in, &tag);
            ASSERT_EQ(iAesGcm(gi.data(), 12, in.data(), ct.data(), len, aad.data(), static_cast<int>(aad.size()), t.data(),
                              16, key.data(), kl, 1),
                      0);
            ASSERT_EQ(X(ct), X(ref));
            ASSERT_EQ(X(t), X(tag));
            ASSERT_EQ(iAesGcm(gi.data(), 12, ct.data(), back.data(), len, aad.data(), static_cast<int>(aad.size()),
                              t.data(), 16, key.data(), kl, 0),
                      0);
            ASSERT_EQ(back, in);
            // The changed byte moves with the length, so the run reaches each of the 16 tag bytes.
            t[len % 16] ^= 0x80;  // a changed tag is refused and nothing is written
            Bytes untouched(len, 0xEE);
            back = untouched;
            // The data and key are those of the successful call above, so the -2 comes from the
            // tag alone.
            ASSERT_EQ(iAesGcm(gi.data(), 12, ct.data(), back.data(), len, aad.data(), static_cast<int>(aad.size()),
                              t.data(), 16, key.data(), kl, 0),
                      -2);
            ASSERT_EQ(back, untouched);
        }
    }
}

}  // namespace
