// The key-block writer on a provisioned terminal: published blocks into their stores, blocks
// wrapped by the reference into the DUKPT stores, and refused blocks that leave every key file
// as it was.
#include <gtest/gtest.h>
#include <string.h>

#include "aesdukpt_ref.h"
#include "dukpt_ref.h"
#include "ks_util.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_api/ped_api.h"
#include "ped_core/ped_err.h"
#include "ped_keyManage/ped_aes_dukpt.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "tr31_ref.h"

namespace {

using B = pedtest::Bytes;
using pedtest::H;

std::string up(const B &b) { return pedtest::hex(std::string(b.begin(), b.end())); }
std::string up(const uint8_t *p, size_t n) { return pedtest::hex(std::string(reinterpret_cast<const char *>(p), n)); }

const char *kRow1Kbpk = "DD7515F2BFC17F85CE48F3CA25CB21F6";
// 80 characters: a header of 16, then 48 for the enciphered length, key and padding (2 + 16 + 6
// bytes), then a MAC of 16.
const char *kRow1 = "B0080P0TE00E000094B420079CC80BA3461F86FE26EFC4A3B8E4FA4C5F5341176EED7B727B8A248E";
const char *kRow2Kbpk = "88E1AB2A2E3DD38C1FA039A536500CC8A87AB9D62DC92C01058FA79F44657DE6";
const char *kRow2 =
    "D0112P0AE00E0000B82679114F470F540165EDFBF7E250FCEA43F810D215F8D207E2E417C07156A27E8E31DA05F7425509593D03A457DC34";
const char *kRow3Kbpk = "1D22BF32387C600AD97F9B97A51311AC";
const char *kRow3 =
    "B0104B0TX12S0100KS1800604B120F9292800000BB68BE8680A400D9191AD4ECE45B6E6C0D21C4738A52190E248719E24B433627";

// The files snapshot() compares; a store missing from this list could be changed by a refused
// block without a test noticing.
const char *kKeyFiles[] = {PED_TLK_FILE, PED_TMK_FILE, PED_TWK_FILE, PED_AES_FILE, PED_AES_TLK_FILE,
                           PED_AES_TMK_FILE, PED_DUKPT_FILE, PED_AES_DUKPT_FILE};

// Fixture for the writer tests: write() makes the call and turns its outputs into hex, and
// snapshot() shows whether a call touched the stores.
class Tr31Write : public pedtest::PedRoot {
  public:
    void SetUp() override {
        PedRoot::SetUp();
        ASSERT_EQ(iInitMkskKcvTab(), 0);
    }
    struct Out {
        int rc;
        std::string ksn, kcv;
    };
    // The protection key is passed in the clear with its type, so no parent key has to be loaded
    // first. Both output buffers start as zeros and are converted in full, so bytes the writer
    // leaves alone read as 00.
    Out write(const std::string &block, int srcType, const B &kbpk, int dst) {
        uint8_t ksn[12] = {}, kcv[8] = {};
        Out o;
        o.rc = s_PedWriteTr31Key(static_cast<int>(block.size()), reinterpret_cast<const uint8_t *>(block.data()),
                                 srcType, static_cast<int>(kbpk.size()), kbpk.data(), dst, ksn, kcv);
        o.ksn = up(ksn, 12);
        o.kcv = up(kcv, 8);
        return o;
    }
    // Joins the raw file contents in a fixed order, so two equal strings mean that none of the
    // listed stores changed between the calls.
    std::string snapshot() {
        std::string all;
        for (const char *f : kKeyFiles) all += file(f);
        return all;
    }
    void store_key(int type, const B &key, int slot = 0) {
        PedKeyRecord r;
        memset(&r, 0, sizeof r);
        r.ucKeyType = static_cast<uint8_t>(type);
        r.ucKeyLen = static_cast<uint8_t>(key.size());
        memcpy(r.aucKey, key.data(), key.size());
        ASSERT_EQ(iIsAesKeyType(type) ? iWriteAesKey(&r, slot) : iWriteMkskKey(&r, slot), 0);
    }
};

// Rows 1 and 2 carry the same 16-byte key, once for TDES and once for AES, so the two loads must
// differ in file, type byte and check value only.
TEST_F(Tr31Write, PublishedBlocksIntoTheirStores) {
    Out o = write(kRow1, TYPE_TMK, H(kRow1Kbpk), 1);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.kcv, "57C40986AFFCE7DB");
    // Records are 48 bytes and destinations count from 1, so destination 1 is the record at offset
    // 0.
    std::string rec = kstest::decipher_records(file(PED_TWK_FILE).substr(0, 48), 48);
    // The record opens with a 00 byte, the key type (03) and the key length (0x10 = 16); the key
    // follows, hence 3 + 16 = 19 bytes.
    EXPECT_EQ(pedtest::hex(rec.substr(0, 19)), "000310" "3F419E1CB7079442AA37474C2EFBF8B8");

    o = write(kRow2, TYPE_AES_TMK, H(kRow2Kbpk), 1);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.kcv, "08793E25ABEB8BD6");
    rec = kstest::decipher_records(file(PED_AES_FILE).substr(0, 48), 48);
    EXPECT_EQ(pedtest::hex(rec.substr(0, 19)), "002310" "3F419E1CB7079442AA37474C2EFBF8B8");

    // Taken after two successful loads, so the refusal is checked against stores that already hold
    // keys.
    std::string before = snapshot();
    EXPECT_EQ(write(kRow3, TYPE_TMK, H(kRow3Kbpk), 1).rc, ERR_PED_BAD_ARG);  // usage "B0"
    EXPECT_EQ(snapshot(), before);
    // The log prints the two usage characters as one number: 'B' is 0x42 and '0' is 0x30, and
    // 0x4230 is 16944.
    EXPECT_NE(main_log().find("ERR: GetTr31KeyTypeByAlg TDEA usKeyUsage = 16944"), std::string::npos);
}

TEST_F(Tr31Write, Variations) {
    const B kB = H(kRow1Kbpk), kD = H(kRow2Kbpk);
    const B key16 = H("3F419E1CB7079442AA37474C2EFBF8B8");
    std::string changed = kRow1;
    // Index 30 lies behind the 16-character header, in the enciphered key. Its 'A' becomes 'B',
    // still a hex digit, so the block parses and fails only at the MAC.
    changed[30] = changed[30] == 'A' ? 'B' : 'A';
    // The empty optional block PB04 makes the header 16 + 4 = 20 characters, not a multiple of 8,
    // and the block is refused. The header of 24 in d24 is a multiple of 8 and loads.
    std::string b20 = tr31ref::wrap("B0000P0TE00E0100PB04", kB, key16);
    // The first PB block uses the extended length form: 00, then 02, then 000A for its 10
    // characters. With PB06AB the header is 16 + 10 + 6 = 32.
    std::string ext = tr31ref::wrap("D0000P0AE00E0200PB0002000APB06AB", kD, key16);
    std::string d24 = tr31ref::wrap("D0000P0AE00E0100PB081234", kD, key16);
    // A MAC key of its own: the data keys above hold key16 (one key value, one type).
    std::string m3 = tr31ref::wrap("D0000M3AG00E0000", kD, H("4A529F1DB6069543AB36464D2DFAF9B9"));
    std::string c1 = tr31ref::wrap("B0000C1TB00E0000", kB, key16);
    std::string b1a = tr31ref::wrap("D0000B1AX00N0000", kD, key16);
    // One row for each call; a null path marks a refusal, after which the stores must be
    // unchanged.
    struct Case {
        const char *what;
        std::string block;
        int src;
        B kbpk;
        int dst;
        int rc;
        const char *path;  // the file that must hold the new record, or null
    } cases[] = {
        {"changed body character", changed, TYPE_TMK, kB, 1, ERR_PED_KCV_MAC, nullptr},
        {"B header of 20", b20, TYPE_TMK, kB, 1, ERR_PED_BAD_ARG, nullptr},
        {"B1/A without KS or IK", b1a, TYPE_AES_TLK, kD, 1, ERR_PED_BAD_ARG, nullptr},
        {"C1/T of 16 bytes", c1, TYPE_TMK, kB, 1, ERR_PED_KEY_LENGTH, nullptr},
        {"KBPK of 20", kRow1, TYPE_TMK, B(20, 7), 1, ERR_PED_KEY_LENGTH, nullptr},
        {"destination 101", kRow1, TYPE_TMK, kB, 101, ERR_PED_DST_INDEX, nullptr},
        {"extended optional block", ext, TYPE_AES_TMK, kD, 2, 0, PED_AES_FILE},
        {"D header of 24", d24, TYPE_AES_TMK, kD, 3, 0, PED_AES_FILE},
        {"M3/A", m3, TYPE_AES_TMK, kD, 4, 0, PED_AES_FILE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each row, because the accepted rows change the AES file and their records
        // stay for the rows after them.
        std::string before = snapshot();
        EXPECT_EQ(write(c.block, c.src, c.kbpk, c.dst).rc, c.rc);
        if (!c.path) {
            EXPECT_EQ(snapshot(), before);
        }
    }
    // M3/A went to destination 4, so its record starts at 3 * 48 = 144.
    std::string rec = kstest::decipher_records(file(PED_AES_FILE).substr(3 * 48, 48), 48);
    EXPECT_EQ(pedtest::hex(rec.substr(0, 3)), "032410");  // TYPE_AES_TAK
}

TEST_F(Tr31Write, DukptInitialKeysFromTheReference) {
    const B bdk = H("0123456789ABCDEFFEDCBA9876543210");
    const B ksn = H("FFFF9876543210E00000");
    const B ipek = dukptref::ipek(bdk, ksn);
    const B tlk = H("89E88CF7931444F334BD7547FC3F380C");
    // KS18 gives the optional block's length in hex: 0x18 = 24 characters, 4 for identifier and
    // length plus 20 digits of serial number.
    std::string blk = tr31ref::wrap("B0000B1TX00N0100KS18FFFF9876543210E00000", tlk, ipek);
    // Under a TMK the hierarchy refuses it.
    EXPECT_EQ(write(blk, TYPE_TMK, tlk, 1).rc, ERR_PED_KEY_HIERARCHY);
    Out o = write(blk, TYPE_TLK, tlk, 1);
    ASSERT_EQ(o.rc, 0);
    // A TDES serial number has 10 bytes, so only the first 20 digits of the 12-byte output are
    // compared.
    EXPECT_EQ(o.ksn.substr(0, 20), "FFFF9876543210E00000");
    EXPECT_EQ(o.kcv, "AF8C074A692A3666");
    uint8_t k[16], kk[10];
    int len = 0;
    // Destination 1 of the writer is index 0 here.
    ASSERT_EQ(iDukptGetWorkKey(0, DUKPT_KEY_PIN, &len, k, kk), 0);
    // The data is the clear PIN block of PIN 1234 and account digits 401234567890:
    // 041234FFFFFFFFFF xor 0000401234567890 = 041274EDCBA9876F.
    EXPECT_EQ(up(dukptref::tdes_e(B(k, k + len), H("041274EDCBA9876F"))), "1B9C1845EB993A7A");
    uint8_t ex[48];
    ASSERT_EQ(iReadDukptKeyExInfo(0, ex), 0);
    // The check value stored from byte 1 on must equal the one the writer returned.
    EXPECT_EQ(up(ex + 1, 8), "AF8C074A692A3666");
    // An initial key over 16 bytes for the TDES store.
    std::string b24 = tr31ref::wrap("B0000B1TX00N0100KS18FFFF9876543210E00000", H(std::string(48, '3')), B(24, 0x21));
    EXPECT_EQ(write(b24, TYPE_TLK, H(std::string(48, '3')), 2).rc, ERR_PED_KEY_LENGTH);

    const B aesTlk = H(kRow2Kbpk);
    const B ik = aesref::initial_key(H("FEDCBA9876543210F1F1F1F1F1F1F1F1"), H("1234567890123456"));
    // IK14 is 0x14 = 20 characters, 4 plus the 16 digits of the key identifier; PB04 then brings
    // the header from 36 to 40, a multiple of 8.
    std::string ablk = tr31ref::wrap("D0000B1AX00N0200IK141234567890123456PB04", aesTlk, ik);
    o = write(ablk, TYPE_AES_TLK, aesTlk, 1);
    ASSERT_EQ(o.rc, 0);
    // The 8-byte identifier is followed by a 4-byte counter, which is zero right after loading;
    // the first request below returns counter 1.
    EXPECT_EQ(o.ksn, "123456789012345600000000");
    uint8_t aksn[12];
    ASSERT_EQ(PedGetKsnAesDukpt(1, aksn), 0);
    EXPECT_EQ(up(aksn, 12), "123456789012345600000001");
}

// A plain TEST, as the lookup is called without any terminal set-up. The outputs are shared
// between calls, so each check reads only what the call just before it had to set.
TEST(Tr31KeyInfo, TypesAndSlots) {
    int store = 0, slots = 0;
    EXPECT_EQ(iGetPedKeyInfo(37, &store, &slots), 0);
    EXPECT_EQ(store, 32);
    EXPECT_EQ(iGetPedKeyInfo(81, &store, &slots), 0);
    EXPECT_EQ(slots, 40);
    EXPECT_EQ(iGetPedKeyInfo(1, &store, &slots), 0);
    EXPECT_EQ(slots, 1);
    EXPECT_EQ(iGetPedKeyInfo(7, &store, &slots), ERR_PED_KEY_TYPE_ERR);
}

}  // namespace
