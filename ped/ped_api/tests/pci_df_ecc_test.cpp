// Component 64's DESFire authentication (57 to 59), EC keys (77 to 82) and AES-GCM (76), and the
// identity key, on a provisioned terminal in process. The DESFire card is a model written with
// OpenSSL's TDES; EC results are checked with OpenSSL's EC arithmetic and signatures, GCM against
// the published test vectors, records by deciphering the files with the openssl command.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "at_rest_scan.h"
#include "ks_util.h"
#include "ossl.h"
#include "ossl_ec.h"
#include "pci_req.h"
#include "ped_alg/ped_util.h"
#include "ped_api/ped_df_ecc.h"
#include "ped_api/ped_pci.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_hooks.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_keyManage/ped_df_idk.h"
#include "ped_keyManage/ped_mksk.h"
#include "syscore/properties.h"

namespace {

using B = pedtest::Bytes;
using pedtest::H;
using pedtest::X;

// Least significant byte first, so 272 goes out as 10 01 00 00. The qualified pedtest::le32 used
// in the tests below is a different function that reads a value from a record.
void le32(B &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void add(B &b, const B &more) { b.insert(b.end(), more.begin(), more.end()); }
// Inverse of le32 above. Each byte is widened to 32 bits unsigned before its shift, because a
// plain p[3] would promote to signed int and 0x80 or more would shift into the sign bit.
uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// Makes no range check: at + n must not pass the end of b. That is why the tests assert an
// answer's size or return code before they cut it up.
B sub(const B &b, size_t at, size_t n) { return B(b.begin() + at, b.begin() + at + n); }
// The first argument is taken by value, so the caller's buffer stays unchanged and calls can be
// nested.
B cat(B a, const B &b) {
    add(a, b);
    return a;
}

using Ans = pcitest::Answer;

// TDES (two-key) or single DES in ECB under OpenSSL: the card's cipher.
B card_ecb(const B &key, const B &in, bool enc) {
    // The key length selects the cipher: 16 bytes give two-key TDES, 8 bytes single DES. The null
    // pointer stands where the IV goes, as ECB has none.
    return pedtest::ossl_cipher(pedtest::des_name(key.size(), "ECB"), key, nullptr, in, enc);
}
// Moves the first byte to the end: 10 11 12 13 14 15 16 17 becomes 11 12 13 14 15 16 17 10. The
// input must hold at least one byte.
B rotl(const B &b) {
    B r(b.begin() + 1, b.end());
    r.push_back(b[0]);
    return r;
}

// Shared fixture for the DESFire tests and, through Ec, Gcm and IdKey, for the others. Its helpers
// lay out request payloads by hand and send them through cmd, so a test sees the return code and
// answer body that a client of component 64 would get.
class DfEcc : public pcitest::PciRoot {
  public:
    void SetUp() override {
        PciRoot::SetUp();
        PedDFInstallHooks();  // as the daemon does: erase-all formats the DESFire store
    }
    void TearDown() override {
        // The hook is taken out before the base class tears down its root, so that a later fixture
        // in the same process does not start with the DESFire formatter installed.
        PedHooksTable()->iPedDFInit = nullptr;
        PciRoot::TearDown();
    }
    Ans cmd(uint32_t c, const B &payload) { return pcitest::request(64, c, payload); }
    // Command 10: a clear key of type 17 (no loading key, no check value).
    int load_df(int idx, const B &key) {
        // Every field not set below stays zero. The key starts at byte 13, right after its length,
        // so a 16-byte key fills bytes 13 to 28. The index in byte 3 counts from 1, and index 1
        // lands in record slot 0.
        B p(184, 0);
        p[0] = 3;
        p[3] = static_cast<uint8_t>(idx);
        p[11] = TYPE_DF_TDFK;
        p[12] = static_cast<uint8_t>(key.size());
        memcpy(&p[13], key.data(), key.size());
        return cmd(10, p).rc;
    }
    // The payload is 29 bytes for 8-byte inputs: three 4-byte words, one algorithm byte, the
    // diversification data and the card's enciphered RndB. The last two carry no length of their
    // own, so their sizes must be right.
    Ans diver(uint32_t idx, uint32_t ver, uint32_t flag, uint8_t alg, const B &div, const B &challenge) {
        B p;
        le32(p, idx);
        le32(p, ver);
        le32(p, flag);
        p.push_back(alg);
        add(p, div);
        add(p, challenge);
        return cmd(57, p);
    }
    int merge(const B &answer) {
        B p;
        le32(p, static_cast<uint32_t>(answer.size()));
        add(p, answer);
        return cmd(58, p).rc;
    }
    // Deciphers the whole file, then cuts out one record. The slot counts from 0 while the
    // commands count from 1; with 48-byte records, slot 2 starts at byte 96.
    std::string record(const char *path, size_t size, int slot) {
        std::string all = kstest::decipher_records(file(path), size);
        return all.substr(static_cast<size_t>(slot) * size, size);
    }
};

// The card's side of the legacy authentication with key K: its challenge for RndB, then from the
// reader's 16 bytes RndA and RndB rotated, and its final answer.
struct Card {
    B key;
    // Fixed, so that any difference between two runs of the authentication comes from the reader's
    // RndA alone.
    B rndB = H("1011121314151617");
    B challenge() const { return card_ecb(key, rndB, true); }
    // Recovers RndA from the reader's answer; false when RndB came back wrong.
    bool take(const B &reader, B *rndA) const {
        // The reader uses the decipher direction for what it sends, so the card enciphers to undo
        // it. The first block is D(RndA), and enciphering it yields RndA directly.
        B d0 = sub(reader, 0, 8), d1 = sub(reader, 8, 8);
        *rndA = card_ecb(key, d0, true);
        B rot = card_ecb(key, d1, true);
        // The second block was chained: the reader XORed the rotated RndB with its first output
        // block before deciphering. Enciphering d1 and XORing with d0 therefore gives back the
        // rotated RndB, which matches only if both sides hold the same key.
        for (int i = 0; i < 8; ++i) rot[i] ^= d0[i];
        return rot == rotl(rndB);
    }
    B final_answer(const B &rndA) const { return card_ecb(key, rotl(rndA), true); }
};

// Bit 0 of every byte clear: key version 0 leaves the key as it is.
const B kDfKey = H("0022446688AACCEE1032547698BADCFE");
// Eight bytes, one DES block, because with flag 1 this value serves as the IV of the CBC
// encipherment that diversifies the key.
const B kDiv = H("0102030405060708");

TEST_F(DfEcc, DesfireKeyIsStoredAndTheCardAuthenticates) {
    ASSERT_EQ(load_df(1, kDfKey), 0);
    struct stat st;
    ASSERT_EQ(stat(term->path(PED_DF_DIR).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // 4800 bytes are 100 records of 48 bytes, so the whole store exists as soon as one key is
    // loaded.
    EXPECT_EQ(file(PED_DF_FILE).size(), 4800u);
    std::string rec = record(PED_DF_FILE, 48, 0);
    // The clear record is slot 0, type 0x11 (17), length 0x10 (16), the key, then zeros: 3 + 16 +
    // 25 = 44 bytes. The explicit count of 3 is needed because the literal begins with a zero byte
    // and would otherwise be an empty string.
    std::string want = std::string("\x00\x11\x10", 3) + std::string(kDfKey.begin(), kDfKey.end()) + std::string(25, '\0');
    EXPECT_EQ(pedtest::hex(rec.substr(0, 44)), pedtest::hex(want));
    // The last four bytes of the 48 hold the CRC of the 44 before them, least significant byte
    // first.
    EXPECT_EQ(pedtest::le32(rec, 44), pedtest::py_crc(rec.substr(0, 44), 0));

    Card card{kDfKey};
    Ans a = diver(1, 0, 0, 2, kDiv, card.challenge());
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(a.body.size(), 16u);
    B rndA;
    ASSERT_TRUE(card.take(a.body, &rndA)) << "the reader returns the card's RndB rotated left";
    EXPECT_EQ(merge(card.final_answer(rndA)), 0);
    EXPECT_EQ(merge(card.final_answer(rndA)), 0) << "the same answer again until the next command 57";
    // A second run draws a new RndA.
    a = diver(1, 0, 0, 2, kDiv, card.challenge());
    B rndA2;
    ASSERT_TRUE(card.take(a.body, &rndA2));
    EXPECT_NE(X(rndA2), X(rndA));
}

TEST_F(DfEcc, DesfireRefusalsAndKeyForms) {
    // This has to stay ahead of the diver calls in this test: once a command 57 has succeeded,
    // command 58 has an RndA to compare with and the case is no longer the one named here.
    ASSERT_EQ(merge(B(8, 0)), ERR_PED_CHECK_MISMATCH) << "command 58 before any command 57";
    ASSERT_EQ(load_df(1, kDfKey), 0);
    const B key8 = H("0123456789ABCDEF");
    ASSERT_EQ(load_df(2, key8), 0);
    // Flag 1: the card holds K's TDES-CBC encipherment under itself, IV the data bytes.
    B diversified = pedtest::ossl_cipher("DES-EDE-CBC", kDfKey, &kDiv, kDfKey, true);
    // Version 0x80 on an 8-byte key: bit 0 set in byte 0, cleared in bytes 1 to 7.
    B versioned = key8;
    // Version 0x80 is spread over the bit 0 positions, its top bit going to byte 0. The key 01 23
    // 45 67 89 AB CD EF becomes 01 22 44 66 88 AA CC EE.
    versioned[0] |= 1;
    for (int i = 1; i < 8; ++i) versioned[i] &= 0xFE;
    // rc57 and rc58 are the codes expected from the two commands. Where rc57 is not 0 the loop
    // stops before command 58, so the 0 in rc58 is not looked at in those rows.
    struct Case {
        const char *what;
        uint32_t idx, ver, flag;
        uint8_t alg;
        B cardKey;
        int rc57, rc58;
    } cases[] = {
        {"another key on the card", 1, 0, 0, 2, H("FFEEDDCCBBAA99887766554433221100"), 0, ERR_PED_CHECK_MISMATCH},
        {"index 0", 0, 0, 0, 2, kDfKey, ERR_PED_KEY_INDEX, 0},
        {"index 101", 101, 0, 0, 2, kDfKey, ERR_PED_BAD_ARG, 0},
        {"algorithm 3", 1, 0, 0, 3, kDfKey, ERR_PED_BAD_ARG, 0},
        {"flag 2", 1, 0, 2, 2, kDfKey, ERR_PED_BAD_ARG, 0},
        {"empty slot", 3, 0, 0, 2, kDfKey, ERR_PED_KEY_EMPTY, 0},
        {"diversified", 1, 0, 1, 2, diversified, 0, 0},
        {"diversify an 8-byte key", 2, 0, 1, 2, key8, ERR_PED_KEY_LENGTH, 0},
        {"version 0x80 on an 8-byte key", 2, 0x80, 0, 2, versioned, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Card card{c.cardKey};
        Ans a = diver(c.idx, c.ver, c.flag, c.alg, kDiv, card.challenge());
        ASSERT_EQ(a.rc, c.rc57);
        if (a.rc != 0) continue;
        B rndA;
        bool same = card.take(a.body, &rndA);
        // With another key on the card, command 57 still succeeds, because the reader cannot tell
        // yet that the keys differ. The card notices first, through the wrong RndB. It answers all
        // the same from its wrong RndA, so that command 58 has to find the mismatch by itself.
        EXPECT_EQ(same, c.rc58 == 0);
        EXPECT_EQ(merge(card.final_answer(rndA)), c.rc58);
    }
    // Command 59: the data length is checked, then there is no session key.
    B p59{2};
    add(p59, B(16, 0));
    // Both payloads share the first 17 bytes and differ only in the data length and data. 16 bytes
    // pass the length check and get as far as the missing session key; 12 bytes are refused before
    // that.
    B p16 = p59, p12 = p59;
    le32(p16, 16);
    add(p16, B(16, 0x5A));
    le32(p12, 12);
    add(p12, B(12, 0x5A));
    EXPECT_EQ(cmd(59, p16).rc, ERR_PED_KEY_EMPTY);
    EXPECT_EQ(cmd(59, p12).rc, ERR_PED_BAD_ARG);
    // Erase all: the slot reads empty.
    ASSERT_EQ(cmd(6, {}).rc, 0);
    Card card{kDfKey};
    EXPECT_EQ(diver(1, 0, 0, 2, kDiv, card.challenge()).rc, ERR_PED_KEY_EMPTY);
    PedKeyRecord rec;
    // Slot 0 held a key before the erasure, slot 1 held the 8-byte key and slot 99 is the last of
    // the 100. iReadDFKey counts from 0, unlike the commands, so 100 is the first slot out of
    // range.
    for (int s : {0, 1, 99}) EXPECT_EQ(iReadDFKey(TYPE_DF_TDFK, &rec, s), ERR_PED_KEY_EMPTY) << s;
    EXPECT_EQ(iReadDFKey(TYPE_TMK, &rec, 0), ERR_FILE_NOT_EXIST);
    EXPECT_EQ(iReadDFKey(TYPE_DF_TDFK, &rec, 100), ERR_PED_KEY_INDEX);
}

TEST_F(DfEcc, DesfireRecordChecksRaiseTamperEvents) {
    ASSERT_EQ(load_df(1, kDfKey), 0);
    // Byte 0 is the slot number and byte 44 the first byte of the CRC. The CRC covers byte 0 as
    // well, so changing that byte spoils both checks; the single event 8 expected for it shows
    // that the slot number is compared first.
    struct Case {
        int at;        // byte changed in the clear record
        int event;     // tamper info
    } cases[] = {{0, 8}, {44, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        PedKeyRecord rec;
        ASSERT_EQ(iReadDFKey(TYPE_DF_TDFK, &rec, 0), 0);
        reinterpret_cast<uint8_t *>(&rec)[c.at] ^= 1;
        uint8_t enc[48];
        // The changed record is enciphered again before it goes into the file, so that it
        // deciphers cleanly and the checks on its content are what refuses it.
        ASSERT_EQ(iSekEncode(48, reinterpret_cast<uint8_t *>(&rec), enc), 0);
        ASSERT_EQ(iPedStorageWrite(PED_DF_FILE, 0, 48, enc), 0);
        // Drops events recorded so far, because the comparison below wants exactly one event, the
        // one this command 57 raises.
        standin_ped9::clear();
        Card card{kDfKey};
        EXPECT_EQ(diver(1, 0, 0, 2, kDiv, card.challenge()).rc, ERR_PED_STORAGE);
        EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1, c.event}}));
        // Puts a good record back, since the next pass begins by reading slot 0 and needs that
        // read to succeed.
        ASSERT_EQ(load_df(1, kDfKey), 0);
    }
}

TEST_F(DfEcc, SecondCheckFormsTheSessionKeyFromBothChallenges) {
    ASSERT_EQ(load_df(1, kDfKey), 0);
    uint8_t key[16];
    EXPECT_EQ(PedDFSessionKeyView(key), ERR_PED_KEY_EMPTY);
    Card card{kDfKey};
    Ans a = diver(1, 0, 0, 2, kDiv, card.challenge());
    ASSERT_EQ(a.rc, 0);
    B rndA;
    ASSERT_TRUE(card.take(a.body, &rndA));
    // An answer built from an RndA of zeros is refused. The four refusals here leave the pending
    // authentication in place, which is why the correct answer still succeeds afterwards without a
    // new command 57.
    EXPECT_EQ(PedDFAuthMergeEx(1, card.final_answer(B(8, 0)).data(), 2), ERR_PED_CHECK_MISMATCH);
    EXPECT_EQ(PedDFAuthMergeEx(1, nullptr, 2), ERR_PED_BAD_ARG);
    EXPECT_EQ(PedDFAuthMergeEx(1, card.final_answer(rndA).data(), 3), ERR_PED_BAD_ARG);
    EXPECT_EQ(PedDFAuthMergeEx(0, card.final_answer(rndA).data(), 2), ERR_PED_KEY_INDEX);
    ASSERT_EQ(PedDFAuthMergeEx(1, card.final_answer(rndA).data(), 2), 0);
    ASSERT_EQ(PedDFSessionKeyView(key), 0);
    // The session key interleaves halves of both challenges: RndA bytes 0 to 3, RndB 0 to 3, RndA
    // 4 to 7, RndB 4 to 7. With this card's RndB, key bytes 4 to 7 are 10 11 12 13 and bytes 12 to
    // 15 are 14 15 16 17.
    B want = cat(cat(sub(rndA, 0, 4), sub(card.rndB, 0, 4)), cat(sub(rndA, 4, 4), sub(card.rndB, 4, 4)));
    EXPECT_EQ(X(key, 16), X(want));
    // Command 59 still answers that no session key is used.
    B p59{2};
    add(p59, B(16, 0));
    le32(p59, 8);
    add(p59, B(8, 1));
    EXPECT_EQ(cmd(59, p59).rc, ERR_PED_KEY_EMPTY);
}

// ---- EC keys ------------------------------------------------------------------------------

struct CurveCase {
    uint8_t type;
    // Bytes in one coordinate, and also in a scalar and in each half of a raw signature. A raw
    // point is 2c bytes, and one more with its format byte.
    int c;
    const char *name;
    int nid;
};
// The type equals the position in this table, and the last test relies on the types being 0, 1 and
// 2 when it uses them as record slots. 521 bits need 66 bytes, as 65 bytes hold only 520.
const CurveCase kCurves[] = {{0, 64, "brainpoolP512r1", NID_brainpoolP512r1},
                             {1, 66, "secp521r1", NID_secp521r1},
                             {2, 32, "prime256v1", NID_X9_62_prime256v1}};

// Puts the uncompressed-point byte 0x04 before X and Y. The builder only keeps a pointer to pt
// until OSSL_PARAM_BLD_to_param copies it, so pt must live that long. The caller owns the returned
// key; if OpenSSL rejects the point the result stays null, which the test checks.
EVP_PKEY *ossl_pub(const CurveCase &cv, const B &xy) {
    B pt{0x04};
    add(pt, xy);
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, cv.name, 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pt.data(), pt.size());
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *pk = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &pk, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return pk;
}
EVP_PKEY *ossl_gen(const CurveCase &cv) { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", cv.name); }
// The buffer of 200 covers the longest point, 1 + 2 x 66 = 133 bytes. The leading 0x04 is dropped,
// so the result has the same form as a format-0 answer.
B ossl_pub_xy(EVP_PKEY *pk) {
    B pt(200);
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(pk, OSSL_PKEY_PARAM_PUB_KEY, pt.data(), pt.size(), &n);
    return B(pt.begin() + 1, pt.begin() + static_cast<long>(n));
}
// The hash is used as given, without a further digest, and the signature must be DER.
// EVP_PKEY_verify returns 0 for a bad signature and a negative value for an error; both count as
// false here.
bool ossl_verify(EVP_PKEY *pk, const B &hash, const B &der) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pk, nullptr);
    bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_verify(ctx, der.data(), der.size(), hash.data(), hash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}
B ossl_sign(EVP_PKEY *pk, const B &hash) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pk, nullptr);
    B sig(200);
    // n goes in as the capacity and comes back as the real length, which varies from one signature
    // to the next because DER integers have no fixed size. Hence the resize after signing.
    size_t n = sig.size();
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_sign(ctx, sig.data(), &n, hash.data(), hash.size());
    sig.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return sig;
}
// ECDH as OpenSSL gives it: the X coordinate of the shared point only. The test therefore compares
// it with the first c bytes of the terminal's answer and checks Y by ossl_mul.
B ossl_derive(EVP_PKEY *mine, EVP_PKEY *peer) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(mine, nullptr);
    B out(100);
    size_t n = out.size();
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, peer);
    EVP_PKEY_derive(ctx, out.data(), &n);
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
}
// scalar x point (or the generator when point is empty) with OpenSSL's EC arithmetic: X ‖ Y.
B ossl_mul(const CurveCase &cv, const B &scalar, const B &xy) {
    EC_GROUP *g = EC_GROUP_new_by_curve_name(cv.nid);
    BIGNUM *k = BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr);
    EC_POINT *r = EC_POINT_new(g);
    if (xy.empty()) {
        // EC_POINT_mul computes generator x third argument + point x fifth argument. Here k is in
        // third place and the point is absent; in the other branch k moves to fifth place and the
        // generator term is left out.
        EC_POINT_mul(g, r, k, nullptr, nullptr, nullptr);
    } else {
        B pt{0x04};
        add(pt, xy);
        EC_POINT *p = EC_POINT_new(g);
        EC_POINT_oct2point(g, p, pt.data(), pt.size(), nullptr);
        EC_POINT_mul(g, r, nullptr, p, k, nullptr);
        EC_POINT_free(p);
    }
    B out(1 + 2 * static_cast<size_t>(cv.c));
    EC_POINT_point2oct(g, r, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr);
    EC_POINT_free(r);
    BN_free(k);
    EC_GROUP_free(g);
    // The first byte is the 0x04 of the uncompressed encoding. Coordinates keep their leading
    // zeros in it, so the result is 2c bytes whatever the values are.
    return B(out.begin() + 1, out.end());
}
class Ec : public DfEcc {
  public:
    // p is the length of public key the caller expects back. Only its low 16 bits are sent, which
    // is enough since the longest is 133; the two zeros complete the 4-byte word.
    Ans gen(uint8_t curve, uint8_t idx, uint32_t p, uint8_t fmt, uint8_t usage = 1) {
        return cmd(77, B{curve, usage, idx, static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), 0, 0, fmt});
    }
    // The format byte comes after the key, so its place depends on the length word. A wrong length
    // here would shift it.
    Ans write(uint8_t curve, uint8_t idx, const B &key, uint8_t fmt) {
        B p{curve, 0, idx};
        le32(p, static_cast<uint32_t>(key.size()));
        add(p, key);
        p.push_back(fmt);
        return cmd(78, p);
    }
    Ans read(uint8_t curve, uint8_t idx, uint32_t len, uint8_t fmt) {
        B p{curve, idx};
        le32(p, len);
        p.push_back(fmt);
        return cmd(79, p);
    }
    // cap is the room the caller has for the signature. The answer begins with the actual length
    // in four bytes, followed by that many signature bytes.
    Ans sign(uint8_t curve, uint8_t idx, const B &hash, uint32_t cap, uint8_t fmt) {
        B p{curve, idx};
        le32(p, static_cast<uint32_t>(hash.size()));
        add(p, hash);
        le32(p, cap);
        p.push_back(fmt);
        return cmd(80, p);
    }
    Ans verify(uint8_t curve, uint8_t idx, const B &hash, const B &sig, uint8_t fmt) {
        B p{curve, idx};
        le32(p, static_cast<uint32_t>(hash.size()));
        add(p, hash);
        le32(p, static_cast<uint32_t>(sig.size()));
        add(p, sig);
        p.push_back(fmt);
        return cmd(81, p);
    }
    Ans mul(uint8_t curve, uint8_t idx, const B &point, uint8_t fmt) {
        B p{curve, idx};
        le32(p, static_cast<uint32_t>(point.size()));
        add(p, point);
        p.push_back(fmt);
        return cmd(82, p);
    }
};

TEST_F(Ec, KeysSignaturesAndPointsAgreeWithOpenssl) {
    const B hash = H("9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08");
    for (const CurveCase &cv : kCurves)
        for (uint8_t fmt : {0, 1}) {
            SCOPED_TRACE(std::string(cv.name) + " format " + std::to_string(fmt));
            // Format 1 adds the prefix byte, so P-256 has 64 or 65 bytes and secp521r1 has 132 or
            // 133. The same fmt value then serves as the offset that skips the prefix when
            // coordinates are cut out of an answer.
            const uint32_t c = static_cast<uint32_t>(cv.c), plen = 2 * c + fmt;
            Ans g = gen(cv.type, 1, plen, fmt, 2);
            ASSERT_EQ(g.rc, 0);
            ASSERT_EQ(g.body.size(), plen);
            if (fmt == 1) {
                EXPECT_EQ(g.body[0], 0x04);
            }
            const B xy = sub(g.body, fmt, 2 * c);
            // The record: slot, 0x61, curve, usage, c, seven zeros, the scalar; CRC at 268.
            std::string rec = record(PED_SM2_FILE, 272, 0);
            EXPECT_EQ(pedtest::hex(rec.substr(0, 12)),
                      pedtest::hex(std::string{0, 0x61, static_cast<char>(cv.type), 2, static_cast<char>(c)} + std::string(7, '\0')));
            const B scalar(rec.begin() + 12, rec.begin() + 12 + cv.c);
            // The scalar is read from the deciphered file and multiplied with the generator in
            // OpenSSL, so this fails if the record holds any other key than the one whose public
            // half was answered.
            EXPECT_EQ(X(ossl_mul(cv, scalar, {})), X(xy)) << "the stored scalar belongs to the answered point";
            EXPECT_EQ(pedtest::le32(rec, 268), pedtest::py_crc(rec.substr(0, 268), 0));

            // Signature of a SHA-256 hash, checked by OpenSSL.
            EVP_PKEY *termPub = ossl_pub(cv, xy);
            ASSERT_NE(termPub, nullptr);
            Ans s = sign(cv.type, 1, hash, 200, fmt);
            ASSERT_EQ(s.rc, 0);
            uint32_t slen = get32(s.body.data());
            ASSERT_EQ(s.body.size(), 4 + slen);
            B sig = sub(s.body, 4, slen);
            if (fmt == 0) {
                ASSERT_EQ(slen, 2 * c);
                // Format 0 gives r and s side by side at c bytes each, while OpenSSL verifies only
                // DER, so the pair is converted first.
                sig = pedtest::rs_to_der(sig);
            }
            EXPECT_TRUE(ossl_verify(termPub, hash, sig));

            // An OpenSSL signature checks under OpenSSL's public key written with command 78.
            EVP_PKEY *peer = ossl_gen(cv);
            B peerXy = ossl_pub_xy(peer);
            B written = fmt == 1 ? cat(B{0x77}, peerXy) : peerXy;  // the prefix byte is not looked at
            ASSERT_EQ(write(cv.type, 2, written, fmt).rc, 0);
            Ans rd = read(cv.type, 2, plen, fmt);
            ASSERT_EQ(rd.rc, 0);
            // The prefix written was 0x77 and the one read back is 0x04, so the terminal supplies
            // the prefix itself.
            EXPECT_EQ(X(rd.body), X(fmt == 1 ? cat(B{0x04}, peerXy) : peerXy));
            B osig = ossl_sign(peer, hash);
            B vsig = osig;
            if (fmt == 0) vsig = pedtest::der_to_rs(osig, cv.c);
            EXPECT_EQ(verify(cv.type, 2, hash, vsig, fmt).rc, 0);
            // One flipped bit in the hash must turn the same key and signature from success into a
            // signature error, which shows that the success above came from a real comparison.
            B bad = hash;
            bad[5] ^= 0x01;
            EXPECT_EQ(verify(cv.type, 2, bad, vsig, fmt).rc, ERR_PED_SIGNATURE);

            // ECDH: the terminal's scalar times OpenSSL's point.
            Ans m = mul(cv.type, 1, fmt == 1 ? cat(B{0x04}, peerXy) : peerXy, fmt);
            ASSERT_EQ(m.rc, 0);
            B mxy = sub(m.body, fmt, 2 * c);
            EXPECT_EQ(X(mxy), X(ossl_mul(cv, scalar, peerXy)));
            // The same shared point reached from the other side: OpenSSL's private key with the
            // terminal's public key. The check above uses the scalar from the record; this one
            // needs nothing from the terminal's files.
            EXPECT_EQ(X(sub(mxy, 0, c)), X(ossl_derive(peer, termPub)));
            EVP_PKEY_free(peer);
            EVP_PKEY_free(termPub);
        }
}

TEST_F(Ec, Refusals) {
    // The three slots filled here are what the rows below depend on. Rows that try to fill slot 4
    // are refused, and slot 9 is left empty for the empty-slot row.
    ASSERT_EQ(gen(2, 1, 64, 0).rc, 0);                // private key in slot 1 (P-256)
    ASSERT_EQ(write(2, 2, B(64, 0x11), 0).rc, 0);     // public key in slot 2
    ASSERT_EQ(gen(0, 3, 128, 0).rc, 0);               // another curve in slot 3
    const B hash(32, 0x42);
    // The requests run while the table is being initialised, from the first row to the last; the
    // loop afterwards only compares codes.
    struct Case {
        const char *what;
        Ans a;
        int rc;
    } cases[] = {
        {"curve type 3", gen(3, 4, 64, 0), ERR_PED_BAD_ARG},
        {"P 64 with format 1", gen(2, 4, 64, 1), ERR_PED_BAD_ARG},
        {"format 2", gen(2, 4, 64, 2), ERR_PED_BAD_ARG},
        {"usage 3", gen(2, 4, 64, 0, 3), ERR_PED_BAD_ARG},
        {"index 21", gen(2, 21, 64, 0), ERR_PED_KEY_INDEX},
        {"index 0", read(2, 0, 64, 0), ERR_PED_KEY_INDEX},
        {"index 21 sign", sign(2, 21, hash, 64, 0), ERR_PED_KEY_INDEX},
        {"read a private key", read(2, 1, 64, 0), ERR_PED_KEY_LENGTH},
        {"sign with a public key", sign(2, 2, hash, 64, 0), ERR_PED_KEY_LENGTH},
        {"multiply with a public key", mul(2, 2, B(64, 1), 0), ERR_PED_KEY_LENGTH},
        {"verify with a private key", verify(2, 1, hash, B(64, 1), 0), ERR_PED_KEY_LENGTH},
        {"record of another curve", sign(2, 3, hash, 64, 0), ERR_PED_KEY_TYPE_ERR},
        {"empty slot", sign(2, 9, hash, 64, 0), ERR_PED_KEY_EMPTY},
        {"capacity below 2c", sign(2, 1, hash, 63, 0), ERR_PED_BAD_ARG},
        {"hash of 0 bytes", sign(2, 1, B{}, 64, 0), ERR_PED_BAD_ARG},
        {"hash of 2049 bytes", sign(2, 1, B(2049, 1), 64, 0), ERR_PED_BAD_ARG},
        {"key length 63", write(2, 4, B(63, 1), 0), ERR_PED_BAD_ARG},
        {"format-0 signature of 63", verify(2, 2, hash, B(63, 1), 0), ERR_PED_BAD_ARG},
        {"point off the curve", mul(2, 1, B(64, 1), 0), ERR_PED_BAD_ARG},
    };
    for (const Case &c : cases) EXPECT_EQ(c.a.rc, c.rc) << c.what;
}

TEST_F(Ec, DerSignatureForms) {
    const int c = 32;
    B r(c, 0x11), s(c, 0x22);
    // Writes the length as a single byte, which DER allows up to 127. The longest content here is
    // three INTEGERs of 34 bytes, 102 in all. The plain case starts 30 44 02 20: 68 bytes of
    // content and a 32-byte r.
    auto der = [](std::initializer_list<B> parts) {
        B content;
        for (const B &p : parts) add(content, p);
        B out{0x30, static_cast<uint8_t>(content.size())};
        add(out, content);
        return out;
    };
    auto integer = [](const B &v) {
        B out{0x02, static_cast<uint8_t>(v.size())};
        add(out, v);
        return out;
    };
    // Room for r and s of the largest curve, although the cases use c = 32.
    uint8_t rs[2 * 66];
    struct Case {
        const char *what;
        B sig;
        int rc;
    } cases[] = {
        {"plain", der({integer(r), integer(s)}), 0},
        {"leading zero", der({integer(cat(B{0}, r)), integer(s)}), 0},
        {"short value", der({integer(B{5}), integer(s)}), 0},
        {"c + 1 bytes after the zero", der({integer(cat(B{0}, cat(B{1}, r))), integer(s)}), ERR_PED_BAD_ARG},
        {"c + 2 bytes", der({integer(cat(B{1, 2}, r)), integer(s)}), ERR_PED_BAD_ARG},
        {"one INTEGER", der({integer(r)}), ERR_PED_BAD_ARG},
        {"three INTEGERs", der({integer(r), integer(s), integer(s)}), ERR_PED_BAD_ARG},
        {"empty INTEGER", der({integer(B{}), integer(s)}), ERR_PED_BAD_ARG},
        {"not an INTEGER", der({B{0x04, 1, 1}, integer(s)}), ERR_PED_BAD_ARG},
        {"trailing byte", cat(der({integer(r), integer(s)}), B{0}), ERR_PED_BAD_ARG},
        {"SEQUENCE too long", [&] { B b = der({integer(r), integer(s)}); b[1]++; return b; }(), ERR_PED_BAD_ARG},
        {"INTEGER past its SEQUENCE", [&] { B b = der({integer(r), integer(s)}); b[3] = 40; return b; }(), ERR_PED_BAD_ARG},
        {"not a SEQUENCE", [&] { B b = der({integer(r), integer(s)}); b[0] = 0x31; return b; }(), ERR_PED_BAD_ARG},
        {"indefinite length", B{0x30, 0x80, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0, 0}, ERR_PED_BAD_ARG},
        {"empty", B{}, ERR_PED_BAD_ARG},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(EccParseDerSig(k.sig.data(), static_cast<uint32_t>(k.sig.size()), c, rs), k.rc);
    }
    // Writer: a value with its top bit set gets a leading zero (c + 1 bytes); leading zeros go.
    B hi = r;
    // r now starts with 80 and s with 00. In DER r grows to 33 bytes, because a set top bit would
    // make it negative, and s shrinks to 31, because its leading zero is not needed.
    hi[0] = 0x80;
    B lo = s;
    lo[0] = 0;
    B both = cat(hi, lo);
    uint8_t out[200];
    uint32_t n = 0;
    ASSERT_EQ(EccPutDerSig(both.data(), c, out, sizeof out, &n), 0);
    EXPECT_EQ(X(out, n), X(pedtest::rs_to_der(both))) << "as OpenSSL writes it";
    EXPECT_EQ(out[2], 0x02);
    EXPECT_EQ(out[3], c + 1);
    EXPECT_EQ(out[4], 0x00);
    // Here that is 2 + 35 + 33 = 70 bytes. The writer asks for one byte of capacity more than it
    // fills: 71 is accepted and 70 refused, though the signature itself is 70 bytes long.
    const uint32_t total = n;  // the INTEGERs + 2
    EXPECT_EQ(EccPutDerSig(both.data(), c, out, total + 1, &n), 0);
    EXPECT_EQ(EccPutDerSig(both.data(), c, out, total, &n), ERR_PED_BAD_ARG) << "capacity below the INTEGERs + 3";
    // An r of zero is never valid in ECDSA, and the writer refuses it rather than encode it.
    B zero = cat(B(c, 0), s);
    EXPECT_EQ(EccPutDerSig(zero.data(), c, out, sizeof out, &n), ERR_PED_BAD_ARG);
    // Through command 80: sign until an r with its top bit set comes (one in two).
    ASSERT_EQ(gen(2, 1, 64, 0).rc, 0);
    bool seen = false;
    for (int i = 0; i < 64 && !seen; ++i) {
        Ans a = sign(2, 1, B(32, static_cast<uint8_t>(i)), 80, 1);
        ASSERT_EQ(a.rc, 0);
        const B sig = sub(a.body, 4, get32(a.body.data()));
        // In P-256 signatures the SEQUENCE length always fits one byte, so byte 3 is the length of
        // r. It is 33 exactly when the padding zero is present; a shorter r means trying the next
        // hash. With odds of one in two, 64 tries failing in a row is practically impossible.
        if (sig[3] != c + 1) continue;
        EXPECT_EQ(sig[4], 0x00);
        EXPECT_GE(sig[5], 0x80);
        seen = true;
    }
    EXPECT_TRUE(seen);
}

// ---- AES-GCM ------------------------------------------------------------------------------

class Gcm : public DfEcc {
  public:
    // Writes the record directly, without a load command. slot counts from 0, so slot 1 is index 2
    // for gcm. ASSERT_EQ needs a void function, and a failure leaves only this helper, not the
    // test that called it.
    void store(int type, const B &key, int slot) {
        PedKeyRecord r;
        memset(&r, 0, sizeof r);
        r.ucKeyType = static_cast<uint8_t>(type);
        r.ucKeyLen = static_cast<uint8_t>(key.size());
        memcpy(r.aucKey, key.data(), key.size());
        ASSERT_EQ(iWriteAesKey(&r, slot), 0);
    }
    // IV, data and additional data each carry a length word. The tag has none, since tagLen
    // already gives it, and it is sent only when deciphering, which is mode 0.
    Ans gcm(uint8_t idx, const B &iv, const B &in, const B &aad, uint8_t mode, uint32_t tagLen, const B &tag = {}) {
        B p{idx};
        le32(p, static_cast<uint32_t>(iv.size()));
        add(p, iv);
        le32(p, static_cast<uint32_t>(in.size()));
        add(p, in);
        le32(p, static_cast<uint32_t>(aad.size()));
        add(p, aad);
        p.push_back(mode);
        le32(p, tagLen);
        add(p, tag);
        return cmd(76, p);
    }
};

TEST_F(Gcm, PublishedVectorsTagLengthsAndRefusals) {
    store(TYPE_AES_TDK, B(16, 0), 0);
    Ans a = gcm(1, B(12, 0), B(16, 0), {}, 1, 16);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(X(a.body), "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");

    // The plaintext is 60 bytes, so the last block holds only 12. This covers a partial block, and
    // the ciphertext must come back at 60 bytes without padding.
    const B key = H("feffe9928665731c6d6a8f9467308308"), iv = H("cafebabefacedbaddecaf888"),
            aad = H("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
            pt = H("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
                   "b16aedf5aa0de657ba637b39");
    const std::string ct = "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84"
                           "aa051ba30b396a0aac973d58e091";
    const std::string tag = "5bc94fbc3221a5db94fae95ae7121a47";
    store(TYPE_AES_TDK, key, 1);
    for (uint32_t tl : {4u, 8u, 12u, 13u, 14u, 15u, 16u}) {
        SCOPED_TRACE(tl);
        a = gcm(2, iv, pt, aad, 1, tl);
        ASSERT_EQ(a.rc, 0);
        // A shorter tag is the leading part of the full one. The factor 2 is there because tag is
        // hex text: 4 bytes are its first 8 digits.
        EXPECT_EQ(X(a.body), ct + tag.substr(0, 2 * tl));
    }
    B t = H(tag);
    a = gcm(2, iv, H(ct), aad, 0, 16, t);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(X(a.body), X(pt));
    t[15] ^= 0x01;
    a = gcm(2, iv, H(ct), aad, 0, 16, t);
    EXPECT_EQ(a.rc, ERR_PED_MAC);
    // On a wrong tag the answer must carry no data at all, so that a caller never receives
    // plaintext that failed authentication.
    EXPECT_TRUE(a.body.empty());

    struct Case {
        const char *what;
        Ans a;
        int rc;
    } cases[] = {
        {"2,049 bytes", gcm(2, iv, B(2049, 0), aad, 1, 16), ERR_PED_BAD_ARG},
        {"tag length 10", gcm(2, iv, pt, aad, 1, 10), ERR_PED_BAD_ARG},
        {"tag length 17", gcm(2, iv, pt, aad, 1, 17), ERR_PED_BAD_ARG},
        {"mode 2", gcm(2, iv, pt, aad, 2, 16), ERR_PED_BAD_ARG},
        {"IV length 0", gcm(2, {}, pt, aad, 1, 16), ERR_PED_BAD_ARG},
        {"index 101", gcm(101, iv, pt, aad, 1, 16), ERR_PED_KEY_INDEX},
        {"index 0", gcm(0, iv, pt, aad, 1, 16), ERR_PED_KEY_INDEX},
        {"card-holder data with a TDK", gcm(2, iv, pt, aad, 0x81, 16), ERR_PED_KEY_TYPE_ERR},
        {"empty slot", gcm(9, iv, pt, aad, 1, 16), ERR_PED_KEY_EMPTY},
    };
    for (const Case &c : cases) EXPECT_EQ(c.a.rc, c.rc) << c.what;
    EXPECT_NE(main_log().find("ERR: vPciPedApis, "), std::string::npos) << "the switch refuses tag length 17";

    // Card-holder data runs under a TCHDK, after the interval check (one key value has one type:
    // the data key takes another value first).
    store(TYPE_AES_TDK, B(16, 0x5A), 1);
    // The same key value as in the published vector, now under the card-holder type, in the slot
    // that index 3 addresses. The expected output is therefore unchanged: the type decides only
    // whether mode 0x81 is allowed.
    store(TYPE_AES_TCHDK, key, 2);
    interval_wait::clear();
    a = gcm(3, iv, pt, aad, 0x81, 16);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(X(a.body), ct + tag);
}

// ---- The identity key ---------------------------------------------------------------------

std::string prop(const char *name) {
    char v[PROP_VALUE_MAX] = {0};
    property_get(name, v, "");
    return v;
}

class IdKey : public DfEcc {
  public:
    // Asks for a check value over 16 zero bytes with the key at index 1. The third word is the
    // length of that block.
    Ans kcv_sm4() {
        B p;
        le32(p, TYPE_IDK);
        le32(p, 1);
        le32(p, 16);
        le32(p, 4);
        add(p, B(16, 0));
        return cmd(18, p);
    }
    // In this store the key starts at byte 4, after a 4-byte head, whereas a DESFire record has it
    // at byte 3.
    B key() {
        std::string rec = record(PED_IDK_FILE, 48, 0);
        return B(rec.begin() + 4, rec.begin() + 20);
    }
};

TEST_F(IdKey, CheckValueStateExportAndErasure) {
    EXPECT_EQ(kcv_sm4().rc, ERR_STORAGE_OPEN) << "no IDK_DATA";
    // Creates the store without a key in it: the read that follows reports an empty slot, where
    // the command before reported a file that could not be opened.
    ASSERT_EQ(PedIdKeyInit(), 0);
    PedKeyRecord rec;
    EXPECT_EQ(iReadIdKey(&rec, 0), ERR_PED_KEY_EMPTY);
    ASSERT_EQ(s_iGenIDKey(), 0);
    const B k = key();
    std::string head = record(PED_IDK_FILE, 48, 0).substr(0, 4);
    EXPECT_EQ(pedtest::hex(head), pedtest::hex(std::string("\x00\x08\x10\x00", 4)));
    Ans a = kcv_sm4();
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(X(a.body), X(sub(pedtest::ossl_cipher("SM4-ECB", k, nullptr, B(16, 0), true), 0, 3)));
    EXPECT_EQ(prop("persist.sys.snkey.state"), "0");
    // The property holds a different check value from command 18: TDES over 8 zero bytes under the
    // same 16 key bytes, instead of SM4 over 16. Both keep the first three bytes, and the property
    // writes them as upper-case hex.
    B kcv = card_ecb(k, B(8, 0), true);
    std::string want = X(sub(kcv, 0, 3));
    for (char &ch : want) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(prop("persist.sys.snkey.kcv"), want);

    // State: one way, from 0 to 1.
    uint8_t state = 9;
    // The calls run in row order while the table is initialised, and the order matters: the state
    // is set before it is read, and the read replaces the 9 in state. The block rows follow from
    // the PKCS #1 v1.5 layout, which needs 11 bytes besides the message: 16 bytes do not fit in 26
    // and just fit in 27.
    struct Case {
        const char *what;
        int rc, want;
    } cases[] = {
        {"state 2", PedSetIdKeyState(1, 2), ERR_PED_BAD_ARG},
        {"index 2", PedSetIdKeyState(2, 1), ERR_PED_KEY_INDEX},
        {"first set", PedSetIdKeyState(1, 1), 0},
        {"read state", PedGetIdKeyState(1, &state), 0},
        {"calc mode 0", PedIdKeyCalc(1, nullptr, B(16, 0).data(), 16, B(16).data(), 0), ERR_PED_BAD_ARG},
        {"calc mode 2", PedIdKeyCalc(1, nullptr, B(16, 0).data(), 16, B(16).data(), 2), ERR_PED_BAD_ARG},
        {"calc 1,040 bytes", PedIdKeyCalc(1, nullptr, B(1040, 0).data(), 1040, B(1040).data(), 1), ERR_PED_BAD_ARG},
        {"calc index 2", PedIdKeyCalc(2, nullptr, B(16, 0).data(), 16, B(16).data(), 1), ERR_PED_KEY_INDEX},
        {"export option 1", PedExportKey(1, B(256).data(), 1), ERR_PED_BAD_ARG},
        {"export without an export key", PedExportKey(1, B(256).data(), 0), ERR_PED_BAD_ARG},
        {"block of k 10", iEmePkcs1v1_5Encode(2, 10, B(1).data(), 0, B(10).data()), ERR_PED_BAD_ARG},
        {"block too small for the message", iEmePkcs1v1_5Encode(2, 26, B(16).data(), 16, B(26).data()), ERR_PED_BAD_ARG},
        {"block type 3", iEmePkcs1v1_5Encode(3, 64, B(16).data(), 16, B(64).data()), ERR_PED_BAD_ARG},
        {"block of k 27", iEmePkcs1v1_5Encode(1, 27, B(16).data(), 16, B(27).data()), 27},
    };
    for (const Case &c : cases) EXPECT_EQ(c.rc, c.want) << c.what;
    EXPECT_EQ(state, 1);
    EXPECT_EQ(prop("persist.sys.snkey.state"), "1");
    std::string before = file(PED_IDK_FILE);
    EXPECT_EQ(PedSetIdKeyState(1, 1), 0);
    EXPECT_EQ(file(PED_IDK_FILE), before) << "a second set writes nothing";
    B out(16);
    ASSERT_EQ(PedIdKeyCalc(1, nullptr, B(16, 0x33).data(), 16, out.data(), 1), 0);
    EXPECT_EQ(X(out), X(pedtest::ossl_cipher("SM4-ECB", k, nullptr, B(16, 0x33), true)));

    // Erasure without a new key.
    ASSERT_EQ(iPedEraseIdKeys(0), 0);
    // The identity store is read here over its slots 0 to 9. With argument 0 no new key is made,
    // so slot 0 must read empty too, and both properties go back to their values for no key.
    for (int s = 0; s < 10; ++s) EXPECT_EQ(iReadIdKey(&rec, s), ERR_PED_KEY_EMPTY) << s;
    EXPECT_EQ(prop("persist.sys.snkey.state"), "0");
    EXPECT_EQ(prop("persist.sys.snkey.kcv"), "000000");
    EXPECT_NE(ped_log().find("PED ERASE KEY FILE[TYPE_IDK] ret=0"), std::string::npos);

    // A record whose id byte is 1 in slot 0.
    memset(&rec, 0, sizeof rec);
    rec.ucKeyType = TYPE_IDK;
    rec.ucKeyLen = 16;
    // Writing to slot 1 stamps id 1 into the record. Its enciphered 48 bytes are then copied over
    // slot 0, so the record itself is intact and only its id disagrees with its place, which gives
    // event 8 as for a DESFire record.
    ASSERT_EQ(iWriteIdKey(&rec, 1), 0);
    std::string enc1 = file(PED_IDK_FILE).substr(48, 48);
    ASSERT_EQ(iPedStorageWrite(PED_IDK_FILE, 0, 48, enc1.data()), 0);
    standin_ped9::clear();
    EXPECT_EQ(iReadIdKey(&rec, 0), ERR_PED_STORAGE);
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1, 8}}));
}

TEST_F(IdKey, ExportUnderTheDeploymentKey) {
    const std::string dir = term->path("/data/security");
    const std::string pem = dir + "/../export_test.pem";
    pedtest::run_cmd("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + pem + " 2>/dev/null");
    std::string text = pedtest::run_cmd("openssl rsa -in " + pem + " -noout -modulus 2>/dev/null");
    ASSERT_EQ(text.rfind("Modulus=", 0), 0u);
    // Skips the 8 characters of "Modulus=" and takes 512 hex digits, the 256 bytes of a 2048-bit
    // modulus. The deployment line appends the exponent 65537 as four bytes, 00010001.
    std::string modulus = text.substr(8, 512);
    pedtest::spit(term->path(PED_DEPLOY_FILE), "idk.export_key=" + modulus + "00010001\n");
    PedDeployForget();
    ASSERT_EQ(PedIdKeyInit(), 0);
    B one(256), two(256);
    ASSERT_EQ(PedExportKey(1, one.data(), 0), 0) << "an empty store gets a key first";
    EXPECT_EQ(prop("persist.sys.snkey.state"), "0");
    // Read only after the first export, because that call is what creates the key.
    const B k = key();
    ASSERT_EQ(PedExportKey(1, two.data(), 0), 0);
    EXPECT_NE(X(one), X(two)) << "random padding";
    // The two blocks differ, yet both must decipher to the same 16 bytes with the private key,
    // which exists only in the test's PEM file.
    for (const B &blob : {one, two}) {
        std::string in = dir + "/../export_blob.bin";
        pedtest::spit(in, std::string(blob.begin(), blob.end()));
        std::string clear = pedtest::run_cmd("openssl pkeyutl -decrypt -inkey " + pem + " -in " + in + " 2>/dev/null");
        EXPECT_EQ(X(B(clear.begin(), clear.end())), X(k));
    }
    // Type-2 blocks: no zero byte before the separator.
    for (int i = 0; i < 20; ++i) {
        // With k = 256 and a 16-byte message the block is 00 02, 237 padding bytes at 2 to 238, a
        // zero at 239 and the message from 240. A reader takes the first zero after the head as
        // the separator, so one inside the padding would cut the message wrongly. Unfiltered
        // random bytes would contain one in about 60 percent of blocks, so 20 rounds are enough to
        // show it.
        B block(256);
        ASSERT_EQ(iEmePkcs1v1_5Encode(2, 256, k.data(), 16, block.data()), 256);
        EXPECT_EQ(block[0], 0);
        EXPECT_EQ(block[1], 2);
        for (int j = 2; j < 256 - 17; ++j) ASSERT_NE(block[j], 0) << j;
        EXPECT_EQ(block[256 - 17], 0);
    }
}

// After DESFire, EC, GCM and identity-key work no file or log holds a clear key.
TEST_F(Ec, NoClearKeyAtRestOrInLogs) {
    // Collects each clear key the test works with; the scan at the end looks for all of them.
    std::vector<B> keys;
    ASSERT_EQ(load_df(1, kDfKey), 0);
    Card card{kDfKey};
    Ans a = diver(1, 0, 1, 2, kDiv, card.challenge());
    ASSERT_EQ(a.rc, 0);
    keys.push_back(kDfKey);
    // Flag 1 made command 57 work with the diversified key, so that derived value must not appear
    // anywhere either.
    keys.push_back(pedtest::ossl_cipher("DES-EDE-CBC", kDfKey, &kDiv, kDfKey, true));
    for (const CurveCase &cv : kCurves) {
        // Index type + 1 is record slot type, so each curve keeps its own record and the scalar
        // read next belongs to the key just generated.
        ASSERT_EQ(gen(cv.type, cv.type + 1, 2 * cv.c, 0).rc, 0);
        std::string rec = record(PED_SM2_FILE, 272, cv.type);
        B scalar(rec.begin() + 12, rec.begin() + 12 + cv.c);
        ASSERT_EQ(sign(cv.type, cv.type + 1, B(32, 7), 200, 1).rc, 0);
        keys.push_back(scalar);
    }
    const B gcmKey = H("feffe9928665731c6d6a8f9467308308");
    PedKeyRecord r;
    memset(&r, 0, sizeof r);
    r.ucKeyType = TYPE_AES_TDK;
    r.ucKeyLen = 16;
    memcpy(r.aucKey, gcmKey.data(), 16);
    ASSERT_EQ(iWriteAesKey(&r, 0), 0);
    // The command 76 payload is built by hand because this fixture has no gcm helper. The order is
    // the same: index, 12-byte IV, 16 bytes of data, no additional data, mode 1, 16-byte tag. The
    // braces make one byte of value 1.
    B gp{1};
    le32(gp, 12);
    add(gp, B(12, 1));
    le32(gp, 16);
    add(gp, B(16, 2));
    le32(gp, 0);
    gp.push_back(1);
    le32(gp, 16);
    ASSERT_EQ(cmd(76, gp).rc, 0);
    keys.push_back(gcmKey);
    ASSERT_EQ(PedIdKeyInit(), 0);
    ASSERT_EQ(s_iGenIDKey(), 0);
    std::string idrec = record(PED_IDK_FILE, 48, 0);
    uint8_t out[16];
    ASSERT_EQ(PedIdKeyCalc(1, nullptr, B(16, 0).data(), 16, out, 1), 0);
    keys.push_back(B(idrec.begin() + 4, idrec.begin() + 20));
    // Has to come last, after every key has been stored and used, so that the scan covers whatever
    // those operations wrote to files and logs.
    pedtest::expect_no_key_at_rest(*this, keys);
}

}  // namespace
