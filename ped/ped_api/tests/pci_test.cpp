// Component 64 through its command switch on a provisioned terminal: whole requests in, whole
// answers out (little-endian header words), keys and check values from published values, MACs and
// ciphers against OpenSSL, the DUKPT commands against the ANSI X9.24-1 test data, settings and
// the administration component.
#include <gtest/gtest.h>
#include <string.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <openssl/hmac.h>

#include "ks_util.h"
#include "ossl.h"
#include "pci_req.h"
#include "ped_api/ped_pci.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_formats.h"
#include "ped_core/ped_pin.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_msr.h"
#include "ped_keyManage/ped_rsa_sm.h"
#include "pin_typing.h"
#include "simtest/ped_profile.h"
#include "syscore/properties.h"

namespace {

using B = pedtest::Bytes;
using pedtest::H;

// Gives upper-case hex so that results can be compared with the upper-case literals in the tests.
// The cast to unsigned char matters because toupper is undefined for a negative char.
std::string U(const uint8_t *p, size_t n) {
    std::string s = pedtest::X(p, n);
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string U(const B &b) { return U(b.data(), b.size()); }

// Appends, so a payload is built by calling it field after field in wire order. The lowest byte
// goes first: 0xF800 becomes 00 F8 00 00.
void le32(B &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void add(B &b, const B &more) { b.insert(b.end(), more.begin(), more.end()); }
void add(B &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
// Each byte is widened before it is shifted, because a promoted int would overflow for a top byte
// of 0x80 or more. It reads four bytes without a length check, so callers assert the result code
// or the body size first.
uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

const char *kTmk = "0123456789ABCDEFFEDCBA9876543210";
const char *kTpk = "A1A1A1A1A1A1A1A1B3B3B3B3B3B3B3B3";
// The cryptogram of kTpk under kTmk in TDES-ECB: command 10 given this value under the TMK stores
// kTpk. The three constants belong together, and the check values 08D7B4 and 8673FA and the
// literal PIN blocks further down depend on them too. Changing one means recomputing the rest.
const char *kTpkUnderTmk = "403FB9DDA0F8B13A6C2E4DB8B7B10528";

using pcitest::Answer;

// Base fixture for the tests that send requests. Commands name key slots from 1, while the store
// functions that the tests call directly count from 0, so index 1 in a payload is slot 0 in
// iReadMkskKey or iReadAesKey.
class Pci : public pcitest::PciRoot {
  public:
    // A block left by command 52 would be served to the next PIN command without any typing, so it
    // is cleared here and cannot reach another test. The screen stops before the base class tears
    // down the terminal it was started on.
    void TearDown() override {
        PedSetOfflinePin(0, 0, nullptr, 0);
        pintyping::stop_screen();
        PciRoot::TearDown();
    }
    // The socket defaults to -1, meaning no peer; the administration trigger test passes a real
    // one.
    Answer req(uint32_t comp, uint32_t c, const B &payload, int sock = -1) {
        return pcitest::request(comp, c, payload, sock);
    }
    Answer cmd(uint32_t c, const B &payload) { return req(64, c, payload); }

    // The 184-byte write record.
    static B write_rec(int srcType, int srcIdx, int dstType, int dstIdx, const B &key, int kcvMode, const B &kcv,
                       const B &kcvData = {}) {
        // Bytes not set below stay zero. The layout used here is: format at 0, source type and
        // index at 1 and 2, destination index at 3, destination type at 11, key length at 12, key
        // from 13 to 36, KCV mode at 37, check data length at 38 with the data from 39, and the
        // expected check value from 166. Tests that load an initial DUKPT key add the 10-byte
        // serial number at 174, which ends exactly at byte 184.
        B p(184, 0);
        p[0] = 3;
        p[1] = static_cast<uint8_t>(srcType);
        p[2] = static_cast<uint8_t>(srcIdx);
        p[3] = static_cast<uint8_t>(dstIdx);
        p[11] = static_cast<uint8_t>(dstType);
        p[12] = static_cast<uint8_t>(key.size());
        // The copy stops at 24 bytes, the room before the KCV mode at 37, while byte 12 still
        // carries the full size. A key above 24 bytes would therefore announce more than the
        // record holds.
        memcpy(&p[13], key.data(), key.size() > 24 ? 24 : key.size());
        p[37] = static_cast<uint8_t>(kcvMode);
        p[38] = static_cast<uint8_t>(kcvData.size());
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes. The check data has to end before 166 and the check value before 184, as
        // neither copy is bounded.
        if (!kcvData.empty()) memcpy(&p[39], kcvData.data(), kcvData.size());
        if (!kcv.empty()) memcpy(&p[166], kcv.data(), kcv.size());
        return p;
    }
    // The order is fixed: the TMK goes in clear with source type 0, and the TPK is then deciphered
    // under it. A failed ASSERT leaves this helper but not the calling test, which then goes on
    // without the keys.
    void load_tmk_tpk() {
        ASSERT_EQ(cmd(10, write_rec(0, 0, TYPE_TMK, 1, H(kTmk), 1, H("08D7B4"))).rc, 0);
        ASSERT_EQ(cmd(10, write_rec(TYPE_TMK, 1, TYPE_TPK, 1, H(kTpkUnderTmk), 1, H("8673FA"))).rc, 0);
    }
    // Puts a key straight into the store, without a command 10 or 31 record, so no source key or
    // check value is involved. The slot counts from 0 here. The record is cleared first so that
    // the fields not set below reach the store as zero. The key must fit aucKey, because the copy
    // is not bounded.
    void store(int type, const B &key, int slot = 0) {
        PedKeyRecord r;
        memset(&r, 0, sizeof r);
        r.ucKeyType = static_cast<uint8_t>(type);
        r.ucKeyLen = static_cast<uint8_t>(key.size());
        memcpy(r.aucKey, key.data(), key.size());
        ASSERT_EQ(iIsAesKeyType(type) ? iWriteAesKey(&r, slot) : iWriteMkskKey(&r, slot), 0);
    }
    // The state text may fill its field without a terminating zero, hence strnlen with the field's
    // size. A header that cannot be read gives "?", which matches neither state the tests expect.
    std::string header_state() {
        PedStateRecord rec;
        if (s_PedReadHeader(&rec) != 0) return "?";
        return std::string(rec.szState, strnlen(rec.szState, sizeof rec.szState));
    }
    // Joins the contents of five key files into one string, so that comparing it before and after
    // a command shows whether any of the five changed. Keys written through iWriteSM4Key have no
    // file named in this list.
    std::string key_files() {
        std::string all;
        for (const char *f : {PED_TLK_FILE, PED_TMK_FILE, PED_TWK_FILE, PED_AES_FILE, PED_DUKPT_FILE}) all += file(f);
        return all;
    }
    // Asks command 18 for a check value. The payload order is type, index, data length, mode, then
    // the data. A refused request gives an empty result, so a test that needs the error code has
    // to send command 18 itself.
    B kcv(uint32_t type, uint32_t idx, uint32_t mode = 0, const B &data = B(8, 0)) {
        B p;
        le32(p, type);
        le32(p, idx);
        le32(p, static_cast<uint32_t>(data.size()));
        le32(p, mode);
        add(p, data);
        Answer a = cmd(18, p);
        return a.rc == 0 ? a.body : B{};
    }
};

// The raw answer is four little-endian words followed by the body: component 0x40 = 64, command 2,
// length 0x0A = 10 and result 0. The length counts the result word as well, so 10 means 4 bytes of
// result and 6 bytes of body.
TEST_F(Pci, VersionAnswerIsExact) {
    Answer a = cmd(2, {});
    EXPECT_EQ(U(a.raw), "40000000020000000A00000000000000332E31000000");
}

TEST_F(Pci, ClearTmkThenTpkUnderItWithCheckValues) {
    EXPECT_EQ(header_state(), "PED BLANK");
    ASSERT_EQ(cmd(10, write_rec(0, 0, TYPE_TMK, 1, H(kTmk), 1, H("08D7B4"))).rc, 0);
    EXPECT_EQ(header_state(), "PED NORMAL");
    ASSERT_EQ(cmd(10, write_rec(TYPE_TMK, 1, TYPE_TPK, 1, H(kTpkUnderTmk), 1, H("8673FA"))).rc, 0);
    PedKeyRecord r;
    // Index 1 in the write record is slot 0 here. Reading the stored key back proves that the
    // cryptogram was deciphered, which a result of 0 alone would not.
    ASSERT_EQ(iReadMkskKey(TYPE_TPK, &r, 0), 0);
    EXPECT_EQ(U(r.aucKey, r.ucKeyLen), kTpk);
    EXPECT_EQ(U(kcv(3, 1)), "8673FA");
    // With the property at 4 the answer grows from three bytes to four, 8673FA to 8673FAE9, so it
    // is a longer cut of the same value. The comparison is an EXPECT, so the property is put back
    // even when it fails.
    property_set("persist.sys.kcv.len", "4");
    EXPECT_EQ(U(kcv(3, 1)), "8673FAE9");
    property_set("persist.sys.kcv.len", "");
}

TEST_F(Pci, WriteRefusalsLeaveTheFiles) {
    load_tmk_tpk();
    struct Case {
        const char *what;
        B rec;
        int rc;
    };
    // The 16-byte cryptogram plus 8 more bytes gives a 24-byte key, longer than the 16-byte TMK it
    // is to be loaded under.
    B tpk24 = H(kTpkUnderTmk);
    add(tpk24, H("0102030405060708"));
    const std::vector<Case> cases = {
        {"24-byte key under a 16-byte TMK", write_rec(TYPE_TMK, 1, TYPE_TPK, 2, tpk24, 0, {}), ERR_PED_KEY_LENGTH},
        {"TMK under a TPK", write_rec(TYPE_TPK, 1, TYPE_TMK, 2, H(kTpkUnderTmk), 0, {}), ERR_PED_KEY_HIERARCHY},
        {"KCV mode 4", write_rec(TYPE_TMK, 1, TYPE_TPK, 2, H(kTpkUnderTmk), 4, {}), ERR_PED_KCV_MODE},
        {"wrong expected KCV", write_rec(TYPE_TMK, 1, TYPE_TPK, 2, H(kTpkUnderTmk), 1, H("8673FB")), ERR_PED_KCV_MAC},
        {"unknown format", [] {
             // A record that is otherwise a good clear TMK load; only its format byte changes,
             // from 3 to 5, so the refusal can come from nothing else.
             B r = write_rec(0, 0, TYPE_TMK, 2, H(kTmk), 0, {});
             r[0] = 5;
             return r;
         }(),
         ERR_PED_FORMAT},
    };
    // One snapshot serves all the cases: they run in a row and the files are compared once after
    // the last. The destination is slot 2, which load_tmk_tpk left empty, so a key wrongly
    // accepted would show up in the comparison.
    std::string before = key_files();
    for (const Case &c : cases) EXPECT_EQ(cmd(10, c.rec).rc, c.rc) << c.what;
    EXPECT_EQ(key_files(), before);
    // A stored TLK forbids clear loads.
    store(TYPE_TLK, H("11111111111111112222222222222222"));
    // The TLK is stored after the file comparison because storing it changes a key file. The same
    // clear load with format 3 worked at the start of the test, so the TLK is what makes the
    // difference.
    EXPECT_EQ(cmd(10, write_rec(0, 0, TYPE_TMK, 3, H(kTmk), 0, {})).rc, ERR_PED_SRC_INDEX);
    // A short record is refused before any handler runs.
    EXPECT_EQ(cmd(10, B(183, 3)).rc, ERR_PED_BAD_ARG);
}

// The two keys are loaded first so that the erase has something to remove and the state moves from
// NORMAL back to BLANK. The reads afterwards ask for some error and leave open which one.
TEST_F(Pci, EraseEmptiesEveryStoreAndSetsBlank) {
    load_tmk_tpk();
    EXPECT_EQ(header_state(), "PED NORMAL");
    EXPECT_EQ(cmd(6, {}).rc, 0);
    EXPECT_EQ(header_state(), "PED BLANK");
    PedKeyRecord r;
    EXPECT_NE(iReadMkskKey(TYPE_TMK, &r, 0), 0);
    EXPECT_NE(iReadMkskKey(TYPE_TPK, &r, 0), 0);
}

// The retail MAC (ISO 9797-1 algorithm 3) by OpenSSL: single-DES CBC, then D(K2), E(K1).
B retail_mac(const B &key, const B &data) {
    // Splits a double-length key; the key must hold at least 16 bytes and any beyond that are
    // ignored.
    B k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.begin() + 16);
    B iv(8, 0);
    // CBC under K1 runs over the zero-padded data and its last block is the chained value. That
    // block alone then passes D(K2) and E(K1), so the double-length key costs two more block
    // operations, whatever the length of the data.
    B cbc = pedtest::ossl_cipher("DES-CBC", k1, &iv, pedtest::zero_pad(data, 8), true);
    B last(cbc.end() - 8, cbc.end());
    last = pedtest::ossl_cipher("DES-ECB", k2, nullptr, last, false);
    return pedtest::ossl_cipher("DES-ECB", k1, nullptr, last, true);
}

TEST_F(Pci, DukptAgainstTheX924TestData) {
    // Loads the initial key into group 1. The eight bytes at 166 are its check value, which
    // command 18 gives back below for type 16, and the serial number at 174 has a counter of zero.
    B rec = write_rec(0, 0, TYPE_TIK, 1, H("6AC292FAA1315B4D858AB3A3D7D5933A"), 0, H("AF8C074A692A3666"));
    memcpy(&rec[174], H("FFFF9876543210E00000").data(), 10);
    ASSERT_EQ(cmd(12, rec).rc, 0);
    EXPECT_EQ(U(kcv(16, 1)), "AF8C074A692A3666");
    B data = pedtest::S("4012345678909D987");
    // Command 21 takes the group, the data length, the data and then the mode. The 18-byte body is
    // an 8-byte MAC followed by the 10-byte serial number. The counter has moved from 0 to 1, and
    // the MAC is checked under the key that belongs to counter 1.
    B p;
    le32(p, 1);
    le32(p, static_cast<uint32_t>(data.size()));
    add(p, data);
    le32(p, 34);
    Answer a = cmd(21, p);
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(a.body.size(), 18u);
    EXPECT_EQ(U(B(a.body.begin(), a.body.begin() + 8)), U(retail_mac(H("042666B4918430A368DE9628D03984C9"), data)));
    EXPECT_EQ(U(B(a.body.begin() + 8, a.body.end())), "FFFF9876543210E00001");
    B block = H("0102030405060708090A0B0C0D0E0F10");
    // Builds command 22: group, key type, an 8-byte IV of zeros, length, data, mode. The answer's
    // body holds a length word, the ciphertext and the serial number: 4 + 16 + 10 = 30 bytes for
    // this block.
    auto des = [&](uint32_t keyType, uint32_t mode) {
        B q;
        le32(q, 1);
        le32(q, keyType);
        q.insert(q.end(), 8, 0);
        le32(q, static_cast<uint32_t>(block.size()));
        add(q, block);
        le32(q, mode);
        return cmd(22, q);
    };
    a = des(1, 1);
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(a.body.size(), 4 + block.size() + 10);
    EXPECT_EQ(get32(a.body.data()), block.size());
    EXPECT_EQ(U(B(a.body.begin() + 4, a.body.begin() + 4 + 16)),
              U(pedtest::ossl_cipher("DES-EDE-ECB", H("448D3F076D8304036A55A3D7E0055A78"), nullptr, block, true)));
    // Key type 2 is the PIN key, which is refused for data from the caller.
    EXPECT_EQ(des(2, 0).rc, ERR_PED_BAD_ARG);
    // Command 49: TDES modes as command 22, AES modes under the same working key.
    auto sym = [&](uint32_t keyType, uint32_t mode) {
        B q;
        le32(q, 1);
        le32(q, keyType);
        q.insert(q.end(), 16, 0);
        le32(q, static_cast<uint32_t>(block.size()));
        add(q, block);
        le32(q, mode);
        return cmd(49, q);
    };
    a = sym(1, 1);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(U(B(a.body.begin() + 4, a.body.begin() + 20)),
              U(pedtest::ossl_cipher("DES-EDE-ECB", H("448D3F076D8304036A55A3D7E0055A78"), nullptr, block, true)));
    a = sym(1, 17);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(U(B(a.body.begin() + 4, a.body.begin() + 20)),
              U(pedtest::ossl_cipher("AES-128-ECB", H("448D3F076D8304036A55A3D7E0055A78"), nullptr, block, true)));
    EXPECT_EQ(sym(1, 9).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(sym(1, 22).rc, ERR_PED_BAD_ARG);
    // PIN blocks under the counter-1 and counter-2 PIN keys (PIN 1234 typed).
    pintyping::start_screen(*term);
    // Command 20 takes the group, a counted list of PIN lengths, a counted account, the mode and
    // the timeout. The same payload is sent twice, so a difference between the two PIN blocks
    // comes from the counter.
    B pin;
    le32(pin, 1);
    pin.push_back(1);
    pin.push_back('4');
    pin.push_back(16);
    add(pin, pedtest::S("0000401234567890"));
    le32(pin, 32);
    le32(pin, 30000);
    // The command waits for keys, so it runs as a callback while typed() supplies them. The length
    // word 0x16 = 22 is 4 bytes of result, 8 of PIN block and 10 of serial number. The counter is
    // still 1: the data commands before it left it there.
    a = pintyping::typed(*term, pintyping::pin_then_enter("1234"), [&] { return cmd(20, pin); });
    EXPECT_EQ(U(a.raw), "40000000140000001600000000000000" "1B9C1845EB993A7A" "FFFF9876543210E00001");
    B one1;
    le32(one1, 1);
    // Command 24 moves the group to its next counter. Without it the second PIN block would be
    // made under the same key as the first.
    ASSERT_EQ(cmd(24, one1).rc, 0);
    a = pintyping::typed(*term, pintyping::pin_then_enter("1234"), [&] { return cmd(20, pin); });
    EXPECT_EQ(U(a.body), "10A01C8D02C69107" "FFFF9876543210E00002");
    B back;
    le32(back, 1);
    EXPECT_EQ(cmd(24, back).rc, 0);
    B g;
    le32(g, 101);
    EXPECT_EQ(cmd(23, g).rc, ERR_PED_DUKPT_GROUP);
    B one;
    le32(one, 1);
    EXPECT_EQ(cmd(24, one).rc, 0);
    // Command 23 reads the serial number without moving it. The counter ends at 4: the MAC command
    // took it from 0 to 1, and each of the three calls of command 24 added one. A call of command
    // 24 added or removed above changes this expected value.
    a = cmd(23, one);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(U(a.body), "FFFF9876543210E00004");
}

// Command 49's failures from the cipher layer: a length the chosen block mode cannot take and a
// working key AES cannot use, each answered with the result alone and logged.
TEST_F(Pci, DukptCipherFailuresAreMapped) {
    B rec = write_rec(0, 0, TYPE_TIK, 1, H("6AC292FAA1315B4D858AB3A3D7D5933A"), 0, H("AF8C074A692A3666"));
    memcpy(&rec[174], H("FFFF9876543210E00000").data(), 10);
    ASSERT_EQ(cmd(12, rec).rc, 0);
    // Group 2 gets an 8-byte initial key, so its working key is single length. DES can use that
    // and AES cannot, which is what the table tells apart.
    B rec8 = write_rec(0, 0, TYPE_TIK, 2, H("0123456789ABCDEF"), 0, {});
    memcpy(&rec8[174], H("FFFF9876543210E00000").data(), 10);
    ASSERT_EQ(cmd(12, rec8).rc, 0);
    auto sym = [&](uint32_t group, uint32_t keyType, uint32_t mode, size_t len) {
        B q;
        le32(q, group);
        le32(q, keyType);
        q.insert(q.end(), 16, 0);
        le32(q, static_cast<uint32_t>(len));
        q.insert(q.end(), len, 0x5A);
        le32(q, mode);
        return cmd(49, q);
    };
    struct Case {
        uint32_t group, keyType, mode;
        size_t len;
        int32_t rc;
        const char *logged;  // the cipher layer's code in the log line, or nullptr
    };
    // 24 and 40 are multiples of 8 but not of 16, so they would fit DES blocks and do not fit AES.
    // Modes 20 and 21 are 16 + 4 and 16 + 5 and reach the cipher layer, which answers -352. Mode
    // 19 is turned away earlier and so has no cipher code to look for. The last two rows show that
    // the same modes and keys work when they fit.
    const Case cases[] = {
        {1, 1, 21, 24, ERR_PED_BAD_ARG, "-352"},     // AES OFB over a length that is no block multiple
        {1, 1, 20, 40, ERR_PED_BAD_ARG, "-352"},
        {1, 1, 19, 24, ERR_PED_BAD_ARG, nullptr},    // CBC: refused before the cipher runs
        {2, 1, 17, 16, ERR_PED_KEY_LENGTH, nullptr}, // single-length working key under AES
        {2, 2, 17, 16, ERR_PED_BAD_ARG, nullptr},    // the PIN key takes no caller data
        {2, 1, 21, 16, ERR_PED_KEY_LENGTH, nullptr},
        {1, 1, 21, 32, 0, nullptr},                  // the same modes with a fitting length and key
        {2, 1, 1, 16, 0, nullptr},                   // the single-length key with DES
    };
    for (const Case &c : cases) {
        // The search below starts at this offset. The first two rows expect the same log line, so
        // without the offset the second would be satisfied by the line of the first.
        const size_t before = main_log().size();
        Answer a = sym(c.group, c.keyType, c.mode, c.len);
        EXPECT_EQ(a.rc, c.rc) << c.group << " " << c.keyType << " " << c.mode << " " << c.len;
        if (c.rc != 0) {
            EXPECT_EQ(a.len, 4u) << "result only, mode " << c.mode;
        } else {
            // Result, length word, data and serial number: 4 + 4 + 32 + 10 = 50 for the AES row
            // and 34 for the 16-byte DES row. A failure carries no length word and no serial
            // number.
            EXPECT_EQ(a.len, 4u + 4u + c.len + 10u) << "mode " << c.mode;
        }
        if (c.logged) {
            const std::string line = std::string("ERR: PedSymCalcDukpt [des/aes] return iRet = ") + c.logged;
            EXPECT_NE(main_log().find(line, before), std::string::npos) << "mode " << c.mode;
        }
    }
}

class PciMac : public Pci {
  public:
    // The same bytes as kTmk. Command 10 refuses one key value under two types, so a test on this
    // fixture that also loads kTmk needs another value here.
    B tak = H("0123456789ABCDEFFEDCBA9876543210");
    B tdk = H("00112233445566778899AABBCCDDEEFF");
    // Builds the two MAC commands. Command 54 ends with an algorithm byte and command 16 has none,
    // so the byte is added when alg is not negative.
    Answer mac(uint32_t c, const B &data, uint32_t mode, int alg = -1) {
        B p;
        le32(p, 1);
        le32(p, static_cast<uint32_t>(data.size()));
        add(p, data);
        le32(p, mode);
        if (alg >= 0) p.push_back(static_cast<uint8_t>(alg));
        return cmd(c, p);
    }
    // The data cipher counterpart of mac(), with the IV between the index and the length. Command
    // 55 takes the trailing algorithm byte and command 17 does not.
    Answer des(uint32_t c, const B &iv, const B &data, uint32_t mode, int alg = -1) {
        B p;
        le32(p, 1);
        add(p, iv);
        le32(p, static_cast<uint32_t>(data.size()));
        add(p, data);
        le32(p, mode);
        if (alg >= 0) p.push_back(static_cast<uint8_t>(alg));
        return cmd(c, p);
    }
};

TEST_F(PciMac, MacModesAgainstOpenSsl) {
    store(TYPE_TAK, tak);
    // 8192 bytes is the longest input accepted, as 8193 is refused at the end of the test. The
    // other input is a single byte, which exercises the zero padding.
    B big(8192);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
    for (const B &data : {B{0x42}, big}) {
        B padded = pedtest::zero_pad(data, 8), iv(8, 0);
        B cbc = pedtest::ossl_cipher("DES-EDE-CBC", tak, &iv, padded, true);
        // Mode 1 folds all padded blocks into one by XOR and enciphers that single block. Byte i
        // goes to position i % 8, so bytes 0, 8, 16 and so on meet in x[0].
        B x(8, 0);
        for (size_t i = 0; i < padded.size(); ++i) x[i % 8] ^= padded[i];
        struct Row {
            uint32_t mode;
            B expect;
        } rows[] = {
            {0, B(cbc.end() - 8, cbc.end())},
            {1, pedtest::ossl_cipher("DES-EDE-ECB", tak, nullptr, x, true)},
            {2, retail_mac(tak, data)},
            {3, B()},  // CMAC: the first 8 bytes of OpenSSL's
        };
        // CMAC gets the data without padding, since it pads by its own rule; the zero-padded copy
        // would give another value. The device returns half of the 16... bytes OpenSSL does not
        // cut here, so only the first eight are compared.
        B cmac = pedtest::ossl_cmac("DES-EDE3-CBC", tak, data);
        rows[3].expect.assign(cmac.begin(), cmac.begin() + 8);
        for (const Row &r : rows) {
            Answer a = mac(16, data, r.mode);
            ASSERT_EQ(a.rc, 0) << r.mode;
            EXPECT_EQ(get32(a.body.data()), 8u);
            EXPECT_EQ(U(B(a.body.begin() + 4, a.body.end())), U(r.expect)) << "mode " << r.mode << " len " << data.size();
        }
        // Mode 5 is HMAC-SHA256 with the key bytes as they are. Its answer is 40 bytes long: 4 of
        // result, 4 of length and the 32-byte digest, where the other modes return 8 bytes of MAC.
        Answer h = mac(16, data, 5);
        ASSERT_EQ(h.rc, 0);
        EXPECT_EQ(h.len, 8u + 32u);
        B hm(32);
        unsigned int hl = 0;
        HMAC(EVP_sha256(), tak.data(), static_cast<int>(tak.size()), data.data(), data.size(), hm.data(), &hl);
        EXPECT_EQ(U(B(h.body.begin() + 4, h.body.end())), U(hm));
    }
    B over(8193, 1);
    // Even when it refuses, command 16 sends its length word, set to zero, so the answer is 8
    // bytes long instead of 4.
    Answer a = mac(16, over, 0);
    EXPECT_EQ(a.rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(a.len, 8u);
    EXPECT_EQ(get32(a.body.data()), 0u);
    // Single DES is refused on a double-length key (half of it would be searchable).
    EXPECT_EQ(mac(54, B(8, 1), 0, 0).rc, ERR_PED_KEY_LENGTH);
    EXPECT_EQ(mac(54, B(8, 1), 0, 2).rc, ERR_PED_BAD_ARG);
}

TEST_F(PciMac, DataCipherModesAgainstOpenSsl) {
    store(TYPE_TDK, tdk);
    B iv = H("1122334455667788");
    B data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    // The odd modes encipher and the even mode just below each one deciphers, so encMode - 1
    // undoes encMode: 3 is CBC encipherment and 2 its inverse. ECB has no IV, so the OpenSSL call
    // gets none, although the command still carries the eight bytes.
    const struct {
        uint32_t encMode;
        const char *name;
    } modes[] = {{1, "DES-EDE-ECB"}, {3, "DES-EDE-CBC"}, {5, "DES-EDE3-OFB"}, {7, "DES-EDE3-CFB8"}};
    for (const auto &m : modes) {
        B expect = pedtest::ossl_cipher(m.name, tdk, m.encMode == 1 ? nullptr : &iv, data, true);
        Answer e = des(17, iv, data, m.encMode);
        ASSERT_EQ(e.rc, 0) << m.name;
        EXPECT_EQ(get32(e.body.data()), data.size());
        B ct(e.body.begin() + 4, e.body.end());
        EXPECT_EQ(U(ct), U(expect)) << m.name;
        Answer d = des(17, iv, ct, m.encMode - 1);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(U(B(d.body.begin() + 4, d.body.end())), U(data)) << m.name;
    }
    // Mode 6 is CFB8, which works byte by byte and takes 5 bytes. Mode 2 is CBC, which needs whole
    // 8-byte blocks and refuses the same data.
    EXPECT_EQ(des(17, iv, B(5, 1), 6).rc, 0);
    EXPECT_EQ(des(17, iv, B(5, 1), 2).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(des(17, iv, B(8, 1), 129).rc, ERR_PED_KEY_TYPE_ERR);  // a TDK is no cardholder-data key
    EXPECT_EQ(des(55, iv, B(8, 1), 1, 0).rc, ERR_PED_KEY_LENGTH);
    // Single DES on a single-length key equals OpenSSL's.
    store(TYPE_TDK, H("0123456789ABCDEF"), 0);
    Answer s = des(55, iv, H("4E6F772069732074"), 1, 0);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(U(B(s.body.begin() + 4, s.body.end())),
              U(pedtest::ossl_cipher("DES-ECB", H("0123456789ABCDEF"), nullptr, H("4E6F772069732074"), true)));
    // A cardholder-data key (same slot file as the data keys) runs after the interval check: with
    // the clock standing, the check's entries run out and it refuses.
    store(TYPE_TCHDK, tdk);
    // Mode 129 is 128 + 1 and gives the plain TDES-ECB result, but it asks for a cardholder-data
    // key: the same mode was refused above for a TYPE_TDK key. The single-length key has since
    // taken slot 0, so tdk is no longer stored as a TYPE_TDK key when it returns as TYPE_TCHDK.
    Answer chd = des(17, iv, data, 129);
    ASSERT_EQ(chd.rc, 0);
    EXPECT_EQ(U(B(chd.body.begin() + 4, chd.body.end())),
              U(pedtest::ossl_cipher("DES-EDE-ECB", tdk, nullptr, data, true)));
    int rc = 0;
    // The loop ends at the first refusal. If 64 requests all pass, rc is still 0 and the
    // comparison fails, so the test cannot run for ever.
    for (int i = 0; i < 64 && rc == 0; ++i) rc = des(17, iv, data, 129).rc;
    EXPECT_EQ(rc, ERR_PED_INTERVAL);
}

TEST_F(PciMac, AesModesAndTheCounter) {
    // Each key length goes into the same slot and replaces the one before, so every request can
    // name index 1.
    for (size_t keyLen : {16u, 24u, 32u}) {
        B key(keyLen);
        for (size_t i = 0; i < keyLen; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
        store(TYPE_AES_TDK, key);
        // The last byte is FE so that the counter carries within three blocks: FE, FF, then 00
        // with 0E turning into 0F, and 01 after the third block. A counter confined to the last
        // byte would leave 0E unchanged.
        B iv = H("000102030405060708090A0B0C0D0EFE");
        B data(48);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
        const struct {
            uint32_t mode;
            const char *m;
        } modes[] = {{1, "ECB"}, {3, "CBC"}, {5, "OFB"}, {7, "CTR"}};
        for (const auto &m : modes) {
            B p;
            le32(p, 1);
            add(p, iv);
            le32(p, static_cast<uint32_t>(data.size()));
            add(p, data);
            le32(p, m.mode);
            Answer a = cmd(32, p);
            ASSERT_EQ(a.rc, 0) << m.m;
            std::string name = pedtest::aes_name(keyLen, m.m);
            B expect = pedtest::ossl_cipher(name, key, m.mode == 1 ? nullptr : &iv, data, true);
            EXPECT_EQ(U(B(a.body.begin() + 4, a.body.begin() + 4 + 48)), U(expect)) << name;
            if (m.mode == 7) {
                // CTR alone returns the next counter, 16 bytes after the data, so that a caller
                // can go on from there. The other modes end with the data.
                ASSERT_EQ(a.body.size(), 4u + 48u + 16u);
                // Three blocks: the counter moved by three, carrying into the next byte.
                EXPECT_EQ(U(B(a.body.end() - 16, a.body.end())), "000102030405060708090A0B0C0D0F01");
            } else {
                EXPECT_EQ(a.body.size(), 4u + 48u);
            }
        }
    }
}

TEST_F(PciMac, AesMacAlwaysCarriesThirtyTwoBytes) {
    store(TYPE_AES_TAK, H("2B7E151628AED2A6ABF7158809CF4F3C"));
    // Command 69 has a one-byte index and a one-byte mode around the counted data, unlike the
    // word-sized fields of command 16.
    auto mac69 = [&](uint32_t len, uint8_t mode) {
        B p = {1};
        le32(p, len);
        p.insert(p.end(), len, 0x61);
        p.push_back(mode);
        return cmd(69, p);
    };
    Answer a = mac69(16, 3);
    ASSERT_EQ(a.rc, 0);
    // 4 bytes of result and a fixed 32-byte field, with no length word. An AES CMAC fills the
    // first 16 bytes and those are the ones compared. A refused mode and a payload cut after two
    // bytes also answer with 36 bytes, so the length says nothing about success.
    EXPECT_EQ(a.len, 36u);
    B cmac = pedtest::ossl_cmac("AES-128-CBC", H("2B7E151628AED2A6ABF7158809CF4F3C"), B(16, 0x61));
    EXPECT_EQ(U(B(a.body.begin(), a.body.begin() + 16)), U(cmac));
    EXPECT_EQ(mac69(16, 2).len, 36u);
    EXPECT_EQ(mac69(16, 2).rc, ERR_PED_BAD_ARG);
    Answer shortReq = cmd(69, {1, 0});
    EXPECT_EQ(shortReq.rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(shortReq.len, 36u);
}

TEST_F(Pci, DerivedVariantAndDiversifiedKeys) {
    load_tmk_tpk();
    // 56 mode 0: E(0..0) || E(FF..FF) under the TMK.
    B p = {TYPE_TMK, 1, TYPE_TPK, 5, 0};
    p.insert(p.end(), 8, 0);
    ASSERT_EQ(cmd(56, p).rc, 0);
    PedKeyRecord r;
    // Destination index 5 in the payload is slot 4 here.
    ASSERT_EQ(iReadMkskKey(TYPE_TPK, &r, 4), 0);
    B expect = pedtest::ossl_cipher("DES-EDE-ECB", H(kTmk), nullptr, H("0000000000000000FFFFFFFFFFFFFFFF"), true);
    EXPECT_EQ(U(r.aucKey, r.ucKeyLen), U(expect));
    // 13: XOR with the variant bytes; variant bytes shorter than the key are refused.
    B v;
    // The words are source index, destination index, key type and a zero, followed by the variant
    // bytes. One type serves both keys, so the variant keeps the type of its source.
    le32(v, 1);
    le32(v, 2);
    le32(v, TYPE_TPK);
    le32(v, 0);
    B var = H("00000000000000FF00000000000000FF");
    add(v, var);
    ASSERT_EQ(cmd(13, v).rc, 0);
    ASSERT_EQ(iReadMkskKey(TYPE_TPK, &r, 1), 0);
    // The variant changes the last byte of each half: A1 XOR FF = 5E and B3 XOR FF = 4C, and the
    // other bytes stay as they are in kTpk.
    EXPECT_EQ(U(r.aucKey, r.ucKeyLen), "A1A1A1A1A1A1A15EB3B3B3B3B3B3B34C");
    // Leaves 15 variant bytes for a 16-byte key.
    v.resize(v.size() - 1);
    EXPECT_EQ(cmd(13, v).rc, ERR_PED_BAD_ARG);
    // 19: decipher the TPK under the TMK into TPK 3.
    B d;
    // The six words are the type and index of the key that does the work (TMK 1), the type and
    // index of the key worked on (TPK 1), the destination index 3 and the mode, where 0 deciphers.
    // The result keeps the type TPK.
    for (uint32_t w : {2u, 1u, 3u, 1u, 3u, 0u}) le32(d, w);
    ASSERT_EQ(cmd(19, d).rc, 0);
    ASSERT_EQ(iReadMkskKey(TYPE_TPK, &r, 2), 0);
    EXPECT_EQ(U(r.aucKey, r.ucKeyLen), U(pedtest::ossl_cipher("DES-EDE-ECB", H(kTmk), nullptr, H(kTpk), false)));
}

TEST_F(Pci, FormatFourBlockWithMacCheck) {
    store(TYPE_TMK, H(kTmk));
    // The block: 8-byte header, 48 clear bytes enciphered with TDES-CBC under the derived
    // encryption key, the CMAC (derived MAC key) of header and clear part as IV and MAC.
    auto derive = [](int usage) {
        // Derives one 16-byte key from the TMK: two CMACs over the same eight bytes with the
        // counter 1 and then 2, the first half of each. The usage byte makes the encryption key
        // (0) and the MAC key (1) differ.
        B out;
        for (int i = 1; i <= 2; ++i) {
            B d = {static_cast<uint8_t>(i), 0, static_cast<uint8_t>(usage), 0, 0, 0, 0, 0x80};
            B m = pedtest::ossl_cmac("DES-EDE3-CBC", H(kTmk), d);
            out.insert(out.end(), m.begin(), m.begin() + 8);
        }
        return out;
    };
    B kbek = derive(0), kbak = derive(1);
    // The header names the format, the TMK and its index, and destination index 7, which is slot 6
    // when the key is read back. It stays in clear but goes into the MAC with the key part.
    B hdr = {4, TYPE_TMK, 1, 7, 0, 0, 0, 0};
    // Within the 48 bytes the key type is at 3, its length at 4, the key from 5 and the KCV mode
    // at 29. The bytes not set stay zero and are covered by the MAC.
    B clear(48, 0);
    clear[3] = TYPE_TAK;
    clear[4] = 16;
    B key = H("F1E2D3C4B5A69788796A5B4C3D2E1F00");
    memcpy(&clear[5], key.data(), 16);
    clear[29] = 0;  // KCV mode 0
    B macIn = hdr;
    add(macIn, clear);
    // The MAC has to come first, because it is taken over the clear bytes and its first eight
    // bytes then serve as the IV. Header 8, ciphertext 48 and MAC 8 give the 64 bytes by which
    // this block differs from a 184-byte record.
    B mac = pedtest::ossl_cmac("DES-EDE3-CBC", kbak, macIn);
    mac.resize(8);
    B enc = pedtest::ossl_cipher("DES-EDE-CBC", kbek, &mac, clear, true);
    B blk = hdr;
    add(blk, enc);
    add(blk, mac);
    ASSERT_EQ(blk.size(), 64u);
    std::string before = key_files();
    B bad = blk;
    // Changes one bit of the MAC. The damaged block is sent before the good one, because the good
    // one changes the key files and the comparison needs them untouched.
    bad[63] ^= 0x01;
    EXPECT_EQ(cmd(10, bad).rc, ERR_PED_MAC);
    EXPECT_EQ(key_files(), before);
    ASSERT_EQ(cmd(10, blk).rc, 0);
    PedKeyRecord r;
    ASSERT_EQ(iReadMkskKey(TYPE_TAK, &r, 6), 0);
    EXPECT_EQ(U(r.aucKey, r.ucKeyLen), U(key));
}

TEST_F(Pci, RsaSlots) {
    // A 1024-bit key from OpenSSL's command line.
    std::string dir = term->path("/tmp");
    std::filesystem::create_directories(dir);
    std::string pem = dir + "/k.pem";
    // The shell echoes the exit status, so the output "0\n" means that openssl made the key.
    ASSERT_EQ(pedtest::run_cmd("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + pem +
                               " 2>/dev/null; echo $?"),
              "0\n");
    std::string text = pedtest::run_cmd("openssl pkey -in " + pem + " -noout -text 2>/dev/null");
    // Cuts a number out of openssl's text: it skips the rest of the label's line and collects the
    // hex digits up to the next label, passing over colons and blanks. openssl prints an extra 00
    // in front when the top bit is set; the loop at the end drops it, which brings a 129-byte
    // modulus down to 128.
    auto field = [&](const std::string &name, const std::string &next) {
        size_t a = text.find(name + ":"), b = text.find(next + ":", a);
        std::string hex;
        for (size_t i = text.find('\n', a); i < b; ++i)
            if (isxdigit(static_cast<unsigned char>(text[i]))) hex += text[i];
        B v = H(hex);
        while (v.size() > 128 && v[0] == 0) v.erase(v.begin());
        return v;
    };
    B n = field("modulus", "publicExponent"), d = field("privateExponent", "prime1");
    ASSERT_EQ(n.size(), 128u);
    // A slot record is the modulus size in bits, the modulus, the exponent size in bits, the
    // exponent and a counted text. Both numbers are right-aligned in 512-byte fields: a 128-byte
    // modulus starts at byte 384 of its field.
    auto record = [&](const B &exp, uint32_t expBits) {
        B r;
        le32(r, 1024);
        B mod(512, 0);
        memcpy(&mod[512 - 128], n.data(), 128);
        add(r, mod);
        le32(r, expBits);
        B e(512, 0);
        memcpy(&e[512 - exp.size()], exp.data(), exp.size());
        add(r, e);
        le32(r, 4);
        add(r, pedtest::S("test"));
        return r;
    };
    // Slot 1 gets the public exponent 65537 and slot 2 the private one, with the same modulus. A
    // slot holds a single exponent, so both are needed to go there and back.
    B w;
    le32(w, 1);
    add(w, record(H("00010001"), 32));
    ASSERT_EQ(cmd(26, w).rc, 0);
    B pr;
    le32(pr, 2);
    B dd(128, 0);
    // A private exponent can be shorter than the modulus, so it is padded with zeros on the left
    // to the 1024 bits that the record announces.
    memcpy(&dd[128 - d.size()], d.data(), d.size());
    add(pr, record(dd, 1024));
    ASSERT_EQ(cmd(26, pr).rc, 0);
    B one, two;
    le32(one, 1);
    le32(two, 2);
    Answer a = cmd(25, one);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.len, 1044u + 4u);
    // The slot with the private exponent cannot be read out by command 25, although command 27
    // uses it further down.
    EXPECT_EQ(cmd(25, two).rc, ERR_PED_KEY_INDEX);
    // Raw RSA with both exponents: the private operation undoes the public one.
    B msg(128, 0x11);
    // Raw RSA needs a number below the modulus. A full 1024-bit modulus has its top bit set, so a
    // first byte of 0x01 is sure to be smaller.
    msg[0] = 0x01;
    auto recover = [&](uint32_t idx, const B &in) {
        B p;
        le32(p, idx);
        le32(p, static_cast<uint32_t>(in.size()));
        add(p, in);
        return cmd(27, p);
    };
    Answer enc = recover(1, msg);
    ASSERT_EQ(enc.rc, 0);
    // 268 bytes: 4 of result, 4 of length and 128 of data, then 132 more. Those 132 are also there
    // for the 2,048-bit key, so the data's length has to be read from the length word and not
    // worked out from the answer.
    EXPECT_EQ(enc.len, 140u + 128u);
    B ct(enc.body.begin() + 4, enc.body.begin() + 4 + 128);
    pedtest::spit(dir + "/ct.bin", std::string(ct.begin(), ct.end()));
    std::string ossl = pedtest::run_cmd("openssl pkeyutl -decrypt -inkey " + pem + " -pkeyopt rsa_padding_mode:none -in " +
                                        dir + "/ct.bin | od -An -v -tx1 | tr -d ' \\n'");
    // od prints lower-case hex; going through unhex and hex puts it in the same form as U. That
    // openssl recovers the message with the private key shows that slot 1 did a plain modular
    // exponentiation, independent of slot 2.
    EXPECT_EQ(pedtest::hex(pedtest::unhex(ossl)), U(msg));
    Answer dec = recover(2, ct);
    ASSERT_EQ(dec.rc, 0);
    EXPECT_EQ(U(B(dec.body.begin() + 4, dec.body.begin() + 4 + 128)), U(msg));
    EXPECT_EQ(recover(1, B(127, 1)).rc, ERR_PED_BAD_ARG);
    // Opaque blobs: the result is the blob's length.
    B blob;
    le32(blob, 3);
    le32(blob, 256);
    blob.insert(blob.end(), 256, 0x5A);
    ASSERT_EQ(cmd(29, blob).rc, 0);
    B three;
    le32(three, 3);
    a = cmd(28, three);
    EXPECT_EQ(a.rc, 256);
    EXPECT_EQ(a.body, B(256, 0x5A));
}

// A 2,048-bit key fills the 256-byte fields; the data must be exactly as long as the modulus.
TEST_F(Pci, RsaRecoverWithA2048BitKey) {
    std::string dir = term->path("/tmp");
    std::filesystem::create_directories(dir);
    std::string pem = dir + "/k2048.pem";
    ASSERT_EQ(pedtest::run_cmd("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + pem +
                               " 2>/dev/null; echo $?"),
              "0\n");
    std::string text = pedtest::run_cmd("openssl pkey -in " + pem + " -noout -text 2>/dev/null");
    auto field = [&](const std::string &name, const std::string &next) {
        size_t a = text.find(name + ":"), b = text.find(next + ":", a);
        std::string hex;
        for (size_t i = text.find('\n', a); i < b; ++i)
            if (isxdigit(static_cast<unsigned char>(text[i]))) hex += text[i];
        B v = H(hex);
        while (v.size() > 256 && v[0] == 0) v.erase(v.begin());
        return v;
    };
    B n = field("modulus", "publicExponent"), d = field("privateExponent", "prime1");
    ASSERT_EQ(n.size(), 256u);
    // The text length is 0 here, so the record ends with that word. The 256-byte modulus starts in
    // the middle of its 512-byte field.
    auto write = [&](uint32_t idx, const B &exp, uint32_t expBits) {
        B r;
        le32(r, idx);
        le32(r, 2048);
        B mod(512, 0);
        memcpy(&mod[512 - 256], n.data(), 256);
        add(r, mod);
        le32(r, expBits);
        B e(512, 0);
        memcpy(&e[512 - exp.size()], exp.data(), exp.size());
        add(r, e);
        le32(r, 0);
        return cmd(26, r).rc;
    };
    ASSERT_EQ(write(1, H("00010001"), 32), 0);
    B dd(256, 0);
    memcpy(&dd[256 - d.size()], d.data(), d.size());
    ASSERT_EQ(write(2, dd, 2048), 0);
    auto recover = [&](uint32_t idx, const B &in) {
        B p;
        le32(p, idx);
        le32(p, static_cast<uint32_t>(in.size()));
        add(p, in);
        return cmd(27, p);
    };
    struct Case {
        size_t len;
        int32_t rc;
    };
    // One byte to either side of the modulus length, the length that fits the smaller key, a
    // single byte, and the one length that passes. Both slots must behave alike, as the check
    // concerns the modulus and not the exponent.
    for (const Case &c : {Case{255, ERR_PED_BAD_ARG}, Case{257, ERR_PED_BAD_ARG}, Case{128, ERR_PED_BAD_ARG},
                          Case{1, ERR_PED_BAD_ARG}, Case{256, 0}}) {
        B msg(c.len, 0x22);
        msg[0] = 0x01;
        for (uint32_t idx : {1u, 2u}) {
            // Both slots log the same text for a length, so the search starts where this request's
            // output starts.
            const size_t before = main_log().size();
            EXPECT_EQ(recover(idx, msg).rc, c.rc) << c.len << " slot " << idx;
            if (c.rc == ERR_PED_BAD_ARG) {
                EXPECT_NE(main_log().find("ERR: DataInLen: " + std::to_string(c.len) + " != iModulus: 256", before),
                          std::string::npos)
                    << c.len;
            }
        }
    }
    B msg(256, 0x22);
    msg[0] = 0x01;
    Answer enc = recover(1, msg);
    ASSERT_EQ(enc.rc, 0);
    EXPECT_EQ(enc.len, 4u + 4u + 256u + 4u + 128u);
    EXPECT_EQ(get32(enc.body.data()), 256u);
    B ct(enc.body.begin() + 4, enc.body.begin() + 4 + 256);
    pedtest::spit(dir + "/ct2048.bin", std::string(ct.begin(), ct.end()));
    std::string ossl = pedtest::run_cmd("openssl pkeyutl -decrypt -inkey " + pem + " -pkeyopt rsa_padding_mode:none -in " +
                                        dir + "/ct2048.bin | od -An -v -tx1 | tr -d ' \\n'");
    EXPECT_EQ(pedtest::hex(pedtest::unhex(ossl)), U(msg));
    Answer dec = recover(2, ct);
    ASSERT_EQ(dec.rc, 0);
    EXPECT_EQ(U(B(dec.body.begin() + 4, dec.body.begin() + 4 + 256)), U(msg));
    Answer pub = cmd(25, B{1, 0, 0, 0});
    ASSERT_EQ(pub.rc, 0);
    // The body starts with the size in bits, then comes the 512-byte modulus field. A 256-byte
    // modulus lies in its second half, from 4 + 256 to 4 + 512.
    EXPECT_EQ(U(B(pub.body.begin() + 4 + 256, pub.body.begin() + 4 + 512)), U(n));
}

TEST_F(Pci, PinBlockWithTypedPin) {
    load_tmk_tpk();
    pintyping::start_screen(*term);
    // Command 14: TPK index, counted list of PIN lengths in ASCII, counted account, mode, timeout.
    auto pinreq = [](const std::string &list, uint32_t mode, uint32_t timeout) {
        B p;
        le32(p, 1);
        p.push_back(static_cast<uint8_t>(list.size()));
        add(p, list);
        std::string pan = "0000401234567890";
        p.push_back(static_cast<uint8_t>(pan.size()));
        add(p, pan);
        le32(p, mode);
        le32(p, timeout);
        return p;
    };
    Answer a = pintyping::typed(*term, pintyping::pin_then_enter("1234"), [&] { return cmd(14, pinreq("4", 0, 30000)); });
    EXPECT_EQ(U(a.raw), "400000000E0000000C000000000000005DB023EF2B981412");
    // Format 0 worked out: the PIN field 041234FFFFFFFFFF XOR the account field 0000401234567890
    // gives 041274EDCBA9876F. The account field is four zeros and the 5th to 16th characters of
    // the account text.
    EXPECT_EQ(U(pedtest::ossl_cipher("DES-EDE-ECB", H(kTpk), nullptr, a.body, false)), "041274EDCBA9876F");
    // Command 15 moves the PIN to another account's format-0 block under the same TPK.
    B conv;
    // Command 15 takes a word, a 184-byte record of which byte 3 names the TPK, the two accounts
    // back to back as one 32-byte field, the PIN block and the mode. The first account removes the
    // old account field and the second puts in the new one: 041234FFFFFFFFFF XOR 0000409876543210
    // = 0412746789ABCDEF.
    le32(conv, 0);
    B wrec(184, 0);
    wrec[3] = 1;
    add(conv, wrec);
    le32(conv, 32);
    add(conv, pedtest::S("00004012345678900000409876543210"));
    add(conv, a.body);
    le32(conv, 0);
    Answer c = cmd(15, conv);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(U(pedtest::ossl_cipher("DES-EDE-ECB", H(kTpk), nullptr, c.body, false)), "0412746789ABCDEF");
    // The mode is the last word and little-endian, so its low byte is four from the end; this
    // turns mode 0 into 1.
    conv[conv.size() - 4] = 1;
    EXPECT_EQ(cmd(15, conv).rc, ERR_PED_BAD_ARG);
    // Command 48 recovers the length only.
    B q;
    le32(q, 1);
    std::string pan = "0000401234567890";
    q.push_back(static_cast<uint8_t>(pan.size()));
    add(q, pan);
    le32(q, 0);
    add(q, a.body);
    // A good answer has the PIN length as its result, so success here is 4 and not 0.
    EXPECT_EQ(cmd(48, q).rc, 4);
    q.resize(q.size() - 8);
    add(q, H("0123456789ABCDEF"));  // deciphers to noise
    EXPECT_EQ(cmd(48, q).rc, ERR_PED_BAD_ARG);
    // Refusals before any PIN screen.
    EXPECT_EQ(cmd(14, pinreq("4", 0, 300001)).rc, ERR_PED_BAD_ARG);
    // These requests run without typed(), so nobody presses a key. They have to be refused on
    // their arguments: a timeout above 300000, mode 4, and a list with the length 13.
    EXPECT_EQ(cmd(14, pinreq("4", 4, 30000)).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(cmd(14, pinreq("4,13", 0, 30000)).rc, ERR_PED_BAD_ARG);
    // An empty PIN: -3805 with the block; in mode 80 the block is all zero.
    a = pintyping::typed(*term, {PED_KEY_ENTER}, [&] { return cmd(14, pinreq("0,4", 80, 30000)); });
    EXPECT_EQ(a.rc, ERR_PED_PIN_EMPTY);
    EXPECT_EQ(U(a.body), "0000000000000000");
    // An offline block: no PIN screen for the next command, the screen again for the one after.
    B f1 = pedtest::ossl_cipher("DES-EDE-ECB", H(kTpk), nullptr, H("141234AAAAAAAAAA"), true);
    // Command 52 takes a mode, a TPK index, a two-byte length with the low byte first, and the
    // block. The block is format 1: control digit 1, length 4, the PIN 1234 and fill.
    B o = {1, 1};
    o.push_back(8);
    o.push_back(0);
    add(o, f1);
    ASSERT_EQ(cmd(52, o).rc, 0);
    // Runs without typed(), so an answer proves that the stored block was used. Only 141234 is
    // compared, because the ten digits after it are fill.
    a = cmd(14, pinreq("4", 1, 30000));
    ASSERT_EQ(a.rc, 0);
    B clear = pedtest::ossl_cipher("DES-EDE-ECB", H(kTpk), nullptr, a.body, false);
    EXPECT_EQ(U(clear).substr(0, 6), "141234");
    // The stored block served one command, so this one needs typing again. Another PIN is typed so
    // that a block still made from 1234 would be noticed.
    a = pintyping::typed(*term, pintyping::pin_then_enter("5678"), [&] { return cmd(14, pinreq("4", 0, 30000)); });
    ASSERT_EQ(a.rc, 0);
    EXPECT_NE(U(a.body), "5DB023EF2B981412");
    // A block under the storage key (mode 3, 16 bytes) serves the same way.
    uint8_t sek[16];
    // Under the storage key the block is 16 bytes long: the 8-byte format-1 block followed by
    // eight zeros. The PIN is again 1234, so the format-0 answer must equal the one obtained by
    // typing it.
    B clear16 = H("141234AAAAAAAAAA0000000000000000");
    ASSERT_EQ(iSekEncode(16, clear16.data(), sek), 0);
    B o3 = {3, 0, 16, 0};
    o3.insert(o3.end(), sek, sek + 16);
    ASSERT_EQ(cmd(52, o3).rc, 0);
    a = cmd(14, pinreq("4", 0, 30000));
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(U(a.body), "5DB023EF2B981412");
    // A block that is no format-1 block once deciphered is refused, and used up.
    B bad1 = pedtest::ossl_cipher("DES-EDE-ECB", H(kTpk), nullptr, H("241234FFFFFFFFFF"), true);
    // The control digit is 2 instead of 1. Command 52 accepts the block, since it is not
    // deciphered there; the refusal comes from command 14, which uses it.
    B ob = {1, 1, 8, 0};
    add(ob, bad1);
    ASSERT_EQ(cmd(52, ob).rc, 0);
    EXPECT_EQ(cmd(14, pinreq("4", 0, 30000)).rc, ERR_PED_BAD_ARG);
}

TEST_F(Pci, WfsPinServesOneBlockAndExpires) {
    load_tmk_tpk();
    pintyping::start_screen(*term);
    // The work is split over two commands: 62 takes the typed PIN and returns no block, and 63
    // makes the block from the PIN that is waiting. With mode 0 the result equals that of command
    // 14 for the same PIN, account and TPK.
    B get = {1, '4'};
    le32(get, 0);
    le32(get, 30000);
    B make;
    le32(make, 1);
    le32(make, 1);
    make.push_back(16);
    add(make, pedtest::S("0000401234567890"));
    le32(make, 0);
    Answer a = pintyping::typed(*term, pintyping::pin_then_enter("1234"), [&] { return cmd(62, get); });
    ASSERT_EQ(a.rc, 0);
    a = cmd(63, make);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(U(a.raw), "400000003F0000000C000000000000005DB023EF2B981412");
    EXPECT_EQ(cmd(63, make).rc, ERR_PED_PIN_EMPTY) << "one block per PIN";
    // A PIN left waiting is wiped after a minute by the check thread's pass.
    a = pintyping::typed(*term, pintyping::pin_then_enter("1234"), [&] { return cmd(62, get); });
    ASSERT_EQ(a.rc, 0);
    // Steps the terminal's clock just beyond the minute and calls the expiry pass directly, so the
    // test neither waits nor depends on when a thread runs.
    term->ctl("time step 61s");
    PedWfsPinExpire();
    EXPECT_EQ(cmd(63, make).rc, ERR_PED_PIN_EMPTY);
}

TEST_F(Pci, JisAndFormatFourRefusals) {
    load_tmk_tpk();
    // The refusals cover a list with two PIN lengths, a letter in the number, and a mode other
    // than 0. No keys are typed, so each must be answered before PIN entry.
    auto jis = [&](const std::string &list, const std::string &data, uint32_t mode) {
        B p;
        le32(p, 1);
        p.push_back(static_cast<uint8_t>(list.size()));
        add(p, list);
        p.push_back(static_cast<uint8_t>(data.size()));
        add(p, data);
        le32(p, mode);
        le32(p, 30000);
        return cmd(60, p);
    };
    EXPECT_EQ(jis("4,6", "1234", 0).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(jis("4", "12A4", 0).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(jis("4", "1234", 1).rc, ERR_PED_BAD_ARG);
    // The 64-byte block is refused on two models, whatever their case.
    PedScrSetModel("kn706");
    // The size 64 selects the format-4 block, and the fill value 4 also gives a matching format
    // byte. On a model that has the block the request gets further and stops at the key type, so
    // the two different errors show which check was reached.
    EXPECT_EQ(cmd(10, B(64, 4)).rc, ERR_PED_UNSUPPORTED);
    PedScrSetModel("V592");
    EXPECT_EQ(cmd(10, B(64, 4)).rc, ERR_PED_KEY_TYPE_ERR);
}

// The JIS value worked out here from its definition (sum of the PIN and the 4-digit number modulo
// 10,000, digits in the order tens, thousands, units, hundreds, then four 0x04 bytes) and enciphered
// by OpenSSL under the TPK.
TEST_F(Pci, JisPinBlockKnownAnswers) {
    load_tmk_tpk();
    pintyping::start_screen(*term);
    struct Case {
        const char *pin, *data;
    };
    for (const Case &c : {Case{"1234", "5678"}, Case{"9999", "0002"}, Case{"0000", "0000"},
                          Case{"4321", "9876543210"}}) {
        // Only the first four digits of the number count: 9876543210 adds 9876, and 4321 + 9876 =
        // 14197, which leaves 4197. The pair 9999 and 0002 gives 0001 and so checks the
        // wrap-around with leading zeros.
        const unsigned n = (static_cast<unsigned>(std::stoul(c.pin)) +
                            static_cast<unsigned>(std::stoul(std::string(c.data, 4)))) % 10000;
        const unsigned d1 = n / 1000, d2 = n / 100 % 10, d3 = n / 10 % 10, d4 = n % 10;
        // For 4197 the digits d1 to d4 are 4, 1, 9, 7 and go out as 9, 4, 7, 1, in ASCII, followed
        // by the four bytes of value 4.
        B clear = {static_cast<uint8_t>('0' + d3), static_cast<uint8_t>('0' + d1), static_cast<uint8_t>('0' + d4),
                   static_cast<uint8_t>('0' + d2), 4, 4, 4, 4};
        B p;
        le32(p, 1);
        p.push_back(1);
        p.push_back('4');
        p.push_back(static_cast<uint8_t>(strlen(c.data)));
        add(p, std::string(c.data));
        le32(p, 0);
        le32(p, 30000);
        Answer a = pintyping::typed(*term, pintyping::pin_then_enter(c.pin), [&] { return cmd(60, p); });
        ASSERT_EQ(a.rc, 0) << c.pin << " " << c.data;
        EXPECT_EQ(a.len, 12u);
        EXPECT_EQ(U(a.body), U(pedtest::ossl_cipher("DES-EDE-ECB", H(kTpk), nullptr, clear, true)))
            << c.pin << " " << c.data << " clear " << U(clear);
    }
}

// SM4 PIN key: check values and the WFS block of mode 48, both against OpenSSL's SM4. The 16-byte
// block is built here: PIN field "0", length, digits, F fill; account field 20 zeros then the
// account's characters 5 to 16; the two XORed.
class PciSm4 : public Pci {
  public:
    B sm4key = H("0123456789ABCDEFFEDCBA9876543210");
    // The slot travels in ucKeyID, counted from 0, because iWriteSM4Key takes nothing but the
    // record. The same key value is stored below under types 51 and 52 and both writes succeed, so
    // this store does not tie a value to one type.
    void store_sm4(int type, int slot, const B &key) {
        PedKeyRecord r;
        memset(&r, 0, sizeof r);
        r.ucKeyID = static_cast<uint8_t>(slot);
        r.ucKeyType = static_cast<uint8_t>(type);
        r.ucKeyLen = static_cast<uint8_t>(key.size());
        memcpy(r.aucKey, key.data(), key.size());
        ASSERT_EQ(iWriteSM4Key(&r), 0);
    }
    static B block128(const std::string &account, const std::string &pin) {
        // For PIN 1234 and account 0000401234567890 the block is 041234FFFFFFFFFFFFFF followed by
        // BFEDCBA9876F: the first ten bytes meet zeros and the last six meet 401234567890. The
        // account must have 16 characters, or the field comes out short.
        std::string pf = "0" + std::string(1, "0123456789ABCDEF"[pin.size()]) + pin;
        pf.resize(32, 'F');
        std::string af = std::string(20, '0') + account.substr(4, 12);
        B a = H(pf), b = H(af), out(16);
        for (size_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
        return out;
    }
};

TEST_F(PciSm4, CheckValuesOfSm4AndIdKeys) {
    store_sm4(51, 0, sm4key);
    store_sm4(52, 1, sm4key);
    const B data = H("00112233445566778899AABBCCDDEEFF");
    struct Case {
        uint32_t type, idx, mode;
        B data, expect;
    };
    const B sm4zero = pedtest::ossl_cipher("SM4-ECB", sm4key, nullptr, B(16, 0), true);
    const B sm4data = pedtest::ossl_cipher("SM4-ECB", sm4key, nullptr, data, true);
    const B tdes = pedtest::ossl_cipher("DES-EDE-ECB", sm4key, nullptr, B(8, 0), true);
    // Stops here when OpenSSL gives no SM4 result, before the rows below take three bytes from it.
    ASSERT_EQ(sm4zero.size(), 16u) << "OpenSSL without SM4";
    // Mode 4 uses SM4 and returns three bytes; without data it gives the same value as a block of
    // zeros. Mode 0 runs TDES over the same 16 key bytes and eight zeros, so the mode and not the
    // key type picks the algorithm.
    for (const Case &c : {Case{51, 1, 4, data, B(sm4data.begin(), sm4data.begin() + 3)},
                          Case{51, 1, 4, {}, B(sm4zero.begin(), sm4zero.begin() + 3)},
                          Case{52, 2, 4, B(16, 0), B(sm4zero.begin(), sm4zero.begin() + 3)},
                          Case{51, 1, 0, B(8, 0), B(tdes.begin(), tdes.begin() + 3)}}) {
        EXPECT_EQ(U(kcv(c.type, c.idx, c.mode, c.data)), U(c.expect)) << c.type << " mode " << c.mode;
    }
    // Sends command 18 directly because kcv() drops the result code that these refusals are about.
    auto rc = [&](uint32_t type, uint32_t idx, uint32_t mode, const B &d) {
        B p;
        le32(p, type);
        le32(p, idx);
        le32(p, static_cast<uint32_t>(d.size()));
        le32(p, mode);
        add(p, d);
        return cmd(18, p).rc;
    };
    EXPECT_EQ(rc(52, 1, 4, data), ERR_PED_KEY_TYPE_ERR) << "slot 1 holds a type-51 key";
    EXPECT_EQ(rc(51, 101, 4, data), ERR_PED_KEY_INDEX);
    EXPECT_EQ(rc(51, 1, 4, B(8, 0)), ERR_PED_BAD_ARG) << "SM4 data in whole blocks";
    EXPECT_EQ(rc(3, 1, 4, data), ERR_PED_KEY_TYPE_ERR) << "mode 4 is for SM4 and ID keys";
    // The ID key has one slot; its store's own answer passes through.
    EXPECT_EQ(rc(8, 2, 4, data), ERR_PED_KEY_INDEX);
    EXPECT_EQ(rc(8, 1, 4, data), ERR_STORAGE_OPEN);
}

TEST_F(PciSm4, WfsBlockUnderAnSm4Key) {
    store_sm4(51, 0, sm4key);
    store_sm4(52, 1, sm4key);
    pintyping::start_screen(*term);
    B get = {1, '4'};
    le32(get, 0);
    le32(get, 30000);
    // Mode 48 selects the 16-byte block under an SM4 key. The answer is 4 + 16 = 20 bytes, against
    // 12 for the 8-byte blocks.
    auto make = [](uint32_t tpk, const std::string &account) {
        B p;
        le32(p, tpk);
        le32(p, 1);
        p.push_back(static_cast<uint8_t>(account.size()));
        add(p, account);
        le32(p, 48);
        return p;
    };
    struct Case {
        const char *pin, *account;
    };
    for (const Case &c : {Case{"1234", "0000401234567890"}, Case{"9876", "4761739001010119"}}) {
        Answer a = pintyping::typed(*term, pintyping::pin_then_enter(c.pin), [&] { return cmd(62, get); });
        ASSERT_EQ(a.rc, 0);
        a = cmd(63, make(1, c.account));
        ASSERT_EQ(a.rc, 0) << c.pin;
        EXPECT_EQ(a.len, 20u);
        const B clear = block128(c.account, c.pin);
        EXPECT_EQ(U(a.body), U(pedtest::ossl_cipher("SM4-ECB", sm4key, nullptr, clear, true)))
            << c.pin << " clear " << U(clear);
        EXPECT_EQ(U(pedtest::ossl_cipher("SM4-ECB", sm4key, nullptr, a.body, false)), U(clear));
    }
    // A slot holding another SM4 type is refused; with no PIN waiting: -3805 with 16 zero bytes.
    Answer a = pintyping::typed(*term, pintyping::pin_then_enter("1234"), [&] { return cmd(62, get); });
    ASSERT_EQ(a.rc, 0);
    // Index 2 holds the type-52 key. Whether this refusal uses up the waiting PIN is left open:
    // the next call may succeed or report an empty PIN, and after that call no PIN can be left in
    // either case.
    EXPECT_EQ(cmd(63, make(2, "0000401234567890")).rc, ERR_PED_KEY_TYPE_ERR);
    a = cmd(63, make(1, "0000401234567890"));
    EXPECT_TRUE(a.rc == 0 || a.rc == ERR_PED_PIN_EMPTY) << a.rc;
    a = cmd(63, make(1, "0000401234567890"));
    EXPECT_EQ(a.rc, ERR_PED_PIN_EMPTY);
    EXPECT_EQ(U(a.body), std::string(32, '0'));
}

TEST_F(Pci, OfflineSlotAndWfsBounds) {
    // Seven bytes are announced and seven are present, so the length itself is refused and not a
    // truncated payload. Below, the length 9 comes with eight bytes, and mode 9 is unknown.
    EXPECT_EQ(cmd(52, {1, 1, 7, 0, 1, 2, 3, 4, 5, 6, 7}).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(cmd(52, {3, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8}).rc, ERR_PED_BAD_ARG) << "storage-key blocks are 16 bytes";
    EXPECT_EQ(cmd(52, {1, 1, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8}).rc, ERR_PED_BAD_ARG) << "length past the payload";
    EXPECT_EQ(cmd(52, {9, 1, 0, 0}).rc, ERR_PED_BAD_ARG);
    // No WFS PIN: -3805 with the 8 zero bytes.
    B p;
    le32(p, 1);
    le32(p, 1);
    p.push_back(4);
    add(p, pedtest::S("1234"));
    le32(p, 0);
    Answer a = cmd(63, p);
    EXPECT_EQ(a.rc, ERR_PED_PIN_EMPTY);
    EXPECT_EQ(U(a.body), "0000000000000000");
}

TEST_F(Pci, SettingsCommands) {
    struct Interval {
        uint32_t in, window;
    };
    // 500 gives a window of 4000 and 0 gives 120000. Both 700000 and the largest 32-bit value end
    // at 2400000, so large inputs meet a ceiling and do not wrap around to a short window.
    for (const Interval &c : {Interval{500, 4000}, Interval{0, 120000}, Interval{700000, 2400000},
                              Interval{0xFFFFFFFFu, 2400000}}) {
        B p;
        le32(p, c.in);
        EXPECT_EQ(cmd(3, p).rc, 0);
        EXPECT_EQ(PedPinIntervalWindowMs(), c.window) << c.in;
    }
    B opt;
    le32(opt, 3);
    EXPECT_EQ(cmd(8, opt).rc, 0);
    EXPECT_EQ(PedPinOption(2), 3);
    B six;
    le32(six, 6);
    EXPECT_EQ(cmd(8, six).rc, ERR_PED_BAD_ARG);
    // The refused value 6 must leave the accepted 3 in place.
    EXPECT_EQ(PedPinOption(2), 3);
    B ast;
    for (uint32_t w : {10u, 20u, 24u, 0xF800u}) le32(ast, w);
    ast.push_back(1);
    Answer a = cmd(30, ast);
    EXPECT_EQ(a.len, 12u);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(cmd(7, {}).rc, ERR_PED_UNSUPPORTED);
    EXPECT_EQ(cmd(100, {}).rc, ERR_PED_UNSUPPORTED);
}

TEST_F(Pci, KeyBlockUnderAnAesTmk) {
    store(TYPE_AES_TMK, H("88E1AB2A2E3DD38C1FA039A536500CC8A87AB9D62DC92C01058FA79F44657DE6"));
    const std::string block =
        "D0112P0AE00E0000B82679114F470F540165EDFBF7E250FCEA43F810D215F8D207E2E417C07156A27E8E31DA05F7425509593D03A457DC34";
    // Four binary bytes come before the ASCII key block: format 8, the type of the AES TMK, and
    // two indexes. The block's own header states its length as 0112, so the record is 4 + 112 =
    // 116 bytes.
    B rec = {8, TYPE_AES_TMK, 1, 1};
    add(rec, block);
    B p;
    le32(p, static_cast<uint32_t>(rec.size()));
    add(p, rec);
    ASSERT_EQ(cmd(68, p).rc, 0);
    EXPECT_EQ(U(kcv(35, 1, 3, B(16, 0))), "08793E25AB");
    // Here the length word agrees with the bytes that follow, so the payload decodes; it is the
    // key block inside that is cut off after 12 characters.
    B shortRec;
    le32(shortRec, 16);
    add(shortRec, B(rec.begin(), rec.begin() + 16));
    EXPECT_EQ(cmd(68, shortRec).rc, ERR_PED_BAD_ARG);
}

TEST_F(Pci, AesKeyWrites) {
    // A clear AES TMK, then an AES TPK enciphered under it (AES-ECB over the 32 key bytes).
    auto rec = [](int srcType, int srcIdx, int dstType, int dstIdx, const B &key) {
        // The AES record is 182 bytes long. Its key field holds 32 bytes, from 13 to 44, where the
        // TDES record has 24, so the fields after the key lie elsewhere than in write_rec.
        B p(182, 0);
        p[0] = 3;
        p[1] = static_cast<uint8_t>(srcType);
        p[2] = static_cast<uint8_t>(srcIdx);
        p[3] = static_cast<uint8_t>(dstIdx);
        p[11] = static_cast<uint8_t>(dstType);
        p[12] = static_cast<uint8_t>(key.size() > 32 ? 32 : key.size());
        memcpy(&p[13], key.data(), key.size() > 32 ? 32 : key.size());
        return p;
    };
    B tmk = H("000102030405060708090A0B0C0D0E0F");
    ASSERT_EQ(cmd(31, rec(0, 0, TYPE_AES_TMK, 1, tmk)).rc, 0);
    B tpk = H("F0E0D0C0B0A090807060504030201000");
    B plain = tpk;
    // The whole 32-byte field is enciphered, so the 16-byte key is padded with zeros first. The
    // helper then sets the length to 32, and byte 12 is put back to 16, the length of the key
    // itself.
    plain.resize(32, 0);
    B enc = pedtest::ossl_cipher("AES-128-ECB", tmk, nullptr, plain, true);
    B r = rec(TYPE_AES_TMK, 1, TYPE_AES_TPK, 2, enc);
    r[12] = 16;
    ASSERT_EQ(cmd(31, r).rc, 0);
    PedKeyRecord k;
    ASSERT_EQ(iReadAesKey(TYPE_AES_TPK, &k, 1), 0);
    EXPECT_EQ(U(k.aucKey, k.ucKeyLen), U(tpk));
    B bad = rec(0, 0, TYPE_AES_TPK, 3, tpk);
    // 20 is no AES key length. The last case uses the TDES type TYPE_TPK, which command 31 does
    // not take.
    bad[12] = 20;
    EXPECT_EQ(cmd(31, bad).rc, ERR_PED_KEY_LENGTH);
    EXPECT_EQ(cmd(31, rec(0, 0, TYPE_TPK, 3, tpk)).rc, ERR_PED_KEY_TYPE_ERR);
}

// The older writer of command 31: AES working keys enciphered with TDES-ECB under a TDES TMK,
// their check values computed with AES on the clear key.
TEST_F(Pci, LegacyAesKeyWriter) {
    load_tmk_tpk();
    auto rec = [](int srcType, int srcIdx, int dstType, int dstIdx, const B &key, int kcvMode = 0, const B &kcv = {}) {
        B p(182, 0);
        p[0] = 3;
        p[1] = static_cast<uint8_t>(srcType);
        p[2] = static_cast<uint8_t>(srcIdx);
        p[3] = static_cast<uint8_t>(dstIdx);
        p[11] = static_cast<uint8_t>(dstType);
        p[12] = static_cast<uint8_t>(key.size());
        memcpy(&p[13], key.data(), key.size() > 32 ? 32 : key.size());
        // After the 32-byte key field the KCV mode is at 45; the expected check value starts at
        // 174.
        p[45] = static_cast<uint8_t>(kcvMode);
        if (!kcv.empty()) memcpy(&p[174], kcv.data(), kcv.size());
        return p;
    };
    store(TYPE_AES_TMK, H("000102030405060708090A0B0C0D0E0F"));
    // Chooses the older writer for the requests that follow; the test switches between the two and
    // clears the property at the end.
    property_set("persist.sys.ped.waes.legacy", "1");
    struct Case {
        int dstType, dstIdx;
        const char *key;
    };
    // One key of each AES length, 16, 24 and 32 bytes, each with its own type and slot. All are
    // whole 8-byte blocks, so TDES-ECB needs no padding.
    for (const Case &c : {Case{TYPE_AES_TPK, 2, "F0E0D0C0B0A090807060504030201000"},
                          Case{TYPE_AES_TAK, 3, "00112233445566778899AABBCCDDEEFF0011223344556677"},
                          Case{TYPE_AES_TDK, 4, "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4"}}) {
        const B clear = H(c.key);
        const B enc = pedtest::ossl_cipher("DES-EDE-ECB", H(kTmk), nullptr, clear, true);
        const B aesKcv = pedtest::ossl_cipher(pedtest::aes_name(clear.size(), "ECB"), clear, nullptr, B(16, 0), true);
        // One bit of the check value is changed and sent before the correct value, so the refusal
        // cannot be explained by a key already in the slot.
        B badKcv(aesKcv.begin(), aesKcv.begin() + 3);
        badKcv[0] ^= 1;
        EXPECT_EQ(cmd(31, rec(TYPE_TMK, 1, c.dstType, c.dstIdx, enc, 1, badKcv)).rc, ERR_PED_KCV_MAC) << c.key;
        ASSERT_EQ(cmd(31, rec(TYPE_TMK, 1, c.dstType, c.dstIdx, enc, 1, B(aesKcv.begin(), aesKcv.begin() + 3))).rc, 0)
            << c.key;
        PedKeyRecord k;
        ASSERT_EQ(iReadAesKey(c.dstType, &k, c.dstIdx - 1), 0);
        EXPECT_EQ(U(k.aucKey, k.ucKeyLen), U(clear));
        EXPECT_EQ(U(kcv(static_cast<uint32_t>(c.dstType), static_cast<uint32_t>(c.dstIdx), 3, B(16, 0))).size(), 10u);
    }
    const B tpk = H("F0E0D0C0B0A090807060504030201000");
    EXPECT_EQ(cmd(31, rec(TYPE_AES_TMK, 1, TYPE_AES_TPK, 5, tpk)).rc, ERR_PED_ENC_KEY) << "an AES source";
    EXPECT_EQ(cmd(31, rec(0, 0, TYPE_AES_TMK, 2, tpk)).rc, ERR_PED_KEY_TYPE_ERR) << "no AES TMK by this writer";
    // The current writer refuses the TDES source the older one takes.
    property_set("persist.sys.ped.waes.legacy", "0");
    const B enc = pedtest::ossl_cipher("DES-EDE-ECB", H(kTmk), nullptr, tpk, true);
    EXPECT_EQ(cmd(31, rec(TYPE_TMK, 1, TYPE_AES_TPK, 5, enc)).rc, ERR_PED_ENC_KEY);
    // A clear key is taken only while no TLK is loaded.
    property_set("persist.sys.ped.waes.legacy", "1");
    ASSERT_EQ(cmd(31, rec(0, 0, TYPE_AES_TPK, 6, tpk)).rc, 0);
    ASSERT_EQ(cmd(10, write_rec(0, 0, TYPE_TLK, 1, H("11111111111111112222222222222222"), 0, {})).rc, 0);
    // The snapshot is taken after the TLK load, which itself changes a key file. The clear load
    // that worked for slot 6 a moment ago is then refused for slot 7, and the files must stay as
    // they are.
    const std::string files = key_files();
    EXPECT_EQ(cmd(31, rec(0, 0, TYPE_AES_TPK, 7, tpk)).rc, ERR_PED_SRC_INDEX);
    EXPECT_EQ(key_files(), files);
    property_set("persist.sys.ped.waes.legacy", "");
}

TEST_F(Pci, AdminTriggerFromASystemPeer) {
    int sv[2];
    // Both ends of the pair belong to the test process, so the peer that the command sees has the
    // test's own user id. That is why the check further down is skipped for a user id of 1000 or
    // more; the sockets are closed before the skip.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    B p;
    le32(p, 4);
    add(p, pedtest::S("test"));
    Answer a = req(66, 6, p, sv[0]);
    close(sv[0]);
    close(sv[1]);
    if (geteuid() >= 1000) GTEST_SKIP() << "needs a system uid";
    // Three words: component 0x42 = 66, command 6 and a length of 0. Unlike the answers of
    // component 64 there is no result word, so the recorded event is the sign that the trigger
    // worked.
    EXPECT_EQ(U(a.raw), "420000000600000000000000");
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], std::make_pair(3, 27));
}

TEST_F(Pci, PinBackgroundFromTheClientsFile) {
    pintyping::start_screen(*term);
    const int fbSize = GetFbSize();
    ASSERT_GT(fbSize, 0);
    const std::string fb = term->path("/data/tmp/fb.tmp");
    std::filesystem::create_directories(term->path("/data/tmp"));
    // Command 50 takes a mode byte, a word and one more byte. The picture itself is not in the
    // payload: it is read from the file fb.tmp, which must be written again before each call
    // because the command removes it.
    auto bg = [&](uint8_t mode) {
        B p = {mode};
        le32(p, 1);
        p.push_back(0);
        return cmd(50, p).rc;
    };
    auto count_ok = [&] {
        // Counts the message from the start of the log. A total that stays at 1 after the second
        // call shows that the picture was not built again, even though the file was consumed.
        std::string log = main_log();
        size_t n = 0;
        for (size_t at = log.find("set pin bg ok"); at != std::string::npos; at = log.find("set pin bg ok", at + 1)) ++n;
        return n;
    };
    std::string data(static_cast<size_t>(fbSize), '\x40');
    pedtest::spit(fb, data);
    EXPECT_EQ(bg(1), 0);
    EXPECT_FALSE(std::filesystem::exists(fb));
    EXPECT_EQ(count_ok(), 1u);
    pedtest::spit(fb, data);
    EXPECT_EQ(bg(1), 0);
    EXPECT_FALSE(std::filesystem::exists(fb));
    EXPECT_EQ(count_ok(), 1u) << "the same bytes are not rebuilt";
    EXPECT_EQ(PedPinBackgroundMode(), 1);
    // A link in the client's place is not followed, and goes.
    const std::string target = term->path("/data/tmp/other");
    pedtest::spit(target, data);
    std::filesystem::create_symlink(target, fb);
    EXPECT_EQ(bg(1), ERR_PED_FILE_OP);
    EXPECT_FALSE(std::filesystem::is_symlink(fb));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(bg(3), ERR_PED_BAD_ARG);
    EXPECT_EQ(bg(0), 0);
    EXPECT_EQ(PedPinBackgroundMode(), 0);
}

TEST_F(Pci, IconLayoutBounds) {
    pintyping::start_screen(*term);
    int w = 0, h = 0;
    ScrGetLcdSize(&w, &h);
    ASSERT_GT(w, 0);
    // A small PNG icon made by the test.
    std::filesystem::create_directories(term->path("/data/app"));
    QelImg *img = QelRgbaToImg(std::vector<uint8_t>(8 * 8 * 4, 0xFF).data(), 8 * 8 * 4, 8, 8);
    ASSERT_NE(img, nullptr);
    // The image functions take paths as the terminal sees them, while the directory was created
    // through term->path, which gives the place on the host.
    ASSERT_EQ(QelImgSaveToFile(img, "/data/app/icon.png"), 0);
    QelImgFree(img);
    // The first word is the x position, tested at the edge: x equal to the screen width is
    // accepted and one more is refused. A refusal is 4 bytes long and a good answer has 8 more.
    auto layout = [&](int x, const std::string &icon) {
        B p;
        le32(p, static_cast<uint32_t>(x));
        le32(p, 10);
        le32(p, 4);
        p.push_back(4);
        le32(p, static_cast<uint32_t>(icon.size()));
        add(p, icon);
        le32(p, 0);
        return cmd(42, p);
    };
    Answer a = layout(w + 1, "/data/app/icon.png");
    EXPECT_EQ(a.rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(a.len, 4u);
    a = layout(w, "/data/app/icon.png");
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.len, 12u);
    EXPECT_EQ(layout(0, "/data/app/missing.png").rc, ERR_PED_IMAGE);
}

class PciKeypad : public Pci {
  public:
    // Two sets of 13 images, with ten digits, cancel, clear and enter in each. The position in
    // this array is what make_images takes as the image to leave unsigned, so 4 means 0-4.png.
    const char *kNames[26] = {"0-0.png", "0-1.png", "0-2.png", "0-3.png", "0-4.png", "0-5.png", "0-6.png",
                              "0-7.png", "0-8.png", "0-9.png", "0-cancel.png", "0-clear.png", "0-enter.png",
                              "1-0.png", "1-1.png", "1-2.png", "1-3.png", "1-4.png", "1-5.png", "1-6.png",
                              "1-7.png", "1-8.png", "1-9.png", "1-cancel.png", "1-clear.png", "1-enter.png"};
    Answer keypad(uint8_t mode, uint8_t flag, const std::string &dir) {
        // Mode and flag are followed by four colour bytes, which end up in the colour property as
        // 112233ff, and then by the directory with a terminating zero.
        B p = {mode, flag, 0x11, 0x22, 0x33, 0xFF};
        add(p, dir);
        p.push_back(0);
        return cmd(51, p);
    }
    // 26 images signed with class 0; unsigned: the index left without signature (-1: none).
    void make_images(int unsignedIndex) {
        std::string dir = term->path("/data/app/icons");
        std::filesystem::create_directories(dir);
        QelImg *img = QelRgbaToImg(std::vector<uint8_t>(16 * 16 * 4, 0x80).data(), 16 * 16 * 4, 16, 16);
        ASSERT_NE(img, nullptr);
        for (int i = 0; i < 26; ++i) {
            std::string platform = std::string("/data/app/icons/") + kNames[i];
            ASSERT_EQ(QelImgSaveToFile(img, platform.c_str()), 0);
            // The image has already been saved at this point, so the file is there and lacks
            // nothing but its signature. A second call saves all images again before signing.
            if (i == unsignedIndex) continue;
            ASSERT_EQ(pedtest::run_cmd(simtest::bin("sim-sign") + " --class 0 append " + dir + "/" + kNames[i] +
                                       " >/dev/null 2>&1; echo $?"),
                      "0\n");
        }
        QelImgFree(img);
    }
};

TEST_F(PciKeypad, SignedImagesAreInstalledFromVerifiedCopies) {
    pintyping::start_screen(*term);
    EXPECT_EQ(keypad(1, 2, "").rc, ERR_PED_INTERNAL);
    EXPECT_EQ(keypad(1, 0, "/data/app/icons").rc, ERR_PED_UNSUPPORTED) << "a physical keypad needs no images";
    // The first requests ran on a terminal with a physical keypad. The profile changes here so
    // that the images matter at all.
    ASSERT_TRUE(simtest::applyPedProfile(*term, "W225"));
    const std::string installed = term->path("/data/security/keypad_icon");
    const std::string staging = term->path("/data/tmp/keypad_path");
    std::filesystem::create_directories(term->path("/data/tmp"));
    make_images(4);
    // One unsigned image among 26 refuses the whole set: nothing is installed, and the staging
    // directory is removed on this path as well.
    EXPECT_EQ(keypad(1, 0, "/data/app/icons").rc, ERR_PED_SIGNATURE);
    EXPECT_FALSE(std::filesystem::exists(installed));
    EXPECT_FALSE(std::filesystem::exists(staging));
    make_images(-1);
    // A link where the staging directory goes is refused.
    std::filesystem::create_directory_symlink(term->path("/data/app"), staging);
    EXPECT_EQ(keypad(1, 0, "/data/app/icons").rc, ERR_PED_FORMAT);
    // Removes the link and not the directory it points to, so the images under /data/app are still
    // there for the request that succeeds.
    std::filesystem::remove(staging);
    Answer a = keypad(1, 1, "/data/app/icons/");
    EXPECT_EQ(a.rc, 0);
    ASSERT_TRUE(std::filesystem::exists(installed));
    for (const char *n : kNames)
        EXPECT_EQ(pedtest::slurp(installed + "/" + n), pedtest::slurp(term->path("/data/app/icons/") + n)) << n;
    EXPECT_FALSE(std::filesystem::exists(staging));
    char colour[PROP_VALUE_MAX] = {0};
    property_get("persist.sys.ped.keypad.color", colour, "");
    EXPECT_STREQ(colour, "112233ff");
}

// Command 9 under the encrypting card reader's head key (a head without serial gets one and its key).
TEST_F(Pci, CardReaderHeadKeyCipher) {
    // The process id in the name keeps test processes that run at the same time apart. The
    // terminal is then made anew with these settings and the file is deleted.
    const std::string deploy = (std::filesystem::current_path() / ("pci_msr_deploy." + std::to_string(getpid()))).string();
    const char *devKey = "0F1E2D3C4B5A69788796A5B4C3D2E1F0", *devData = "00112233445566778899AABBCCDDEEFF";
    pedtest::spit(deploy, std::string("msr.devkey.key=") + devKey + "\nmsr.devkey.data=" + devData +
                              "\nmsr.ksn=FFFF0123456789A00000\n");
    simtest::PedOptions o;
    o.deploy = deploy;
    fresh(true, o);
    std::filesystem::remove(deploy);
    ASSERT_EQ(iPedMsrInit(), 0);
    std::string out = term->ctl("msr show");
    // The serial number is chosen while the reader is initialised, so it is read back from the
    // simulator instead of being written into the test.
    size_t at = out.find("serial ");
    ASSERT_NE(at, std::string::npos);
    std::string sn = out.substr(at + 7, out.find('\n', at) - at - 7);
    const B iv(8, 0);
    // Repeats the derivation outside the device: the device key is the TDES-CBC encipherment of
    // the configured data, and the head key is the serial number enciphered under it, followed by
    // the serial number deciphered under it. An 8-character serial number gives the 16 bytes that
    // AES-128 needs.
    B dev = pedtest::ossl_cipher("DES-EDE3-CBC", H(devKey), &iv, H(devData), true);
    B snb(sn.begin(), sn.end());
    B key = pedtest::ossl_cipher("DES-EDE3-ECB", dev, nullptr, snb, true);
    add(key, pedtest::ossl_cipher("DES-EDE3-ECB", dev, nullptr, snb, false));
    B data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    auto enc = [&](uint32_t keyMode, uint32_t cipherMode, const B &in) {
        B p;
        le32(p, keyMode);
        p.insert(p.end(), 16, 0);
        le32(p, static_cast<uint32_t>(in.size()));
        add(p, in);
        le32(p, cipherMode);
        return cmd(9, p);
    };
    Answer a = enc(0, 17, data);
    ASSERT_EQ(a.rc, 0);
    // A length word, 32 bytes of ciphertext and the 10-byte serial number from the configuration,
    // which has not moved.
    ASSERT_EQ(a.body.size(), 4u + 32u + 10u);
    EXPECT_EQ(U(B(a.body.begin() + 4, a.body.begin() + 36)), U(pedtest::ossl_cipher("AES-128-ECB", key, nullptr, data, true)));
    EXPECT_EQ(U(B(a.body.end() - 10, a.body.end())), "FFFF0123456789A00000");
    EXPECT_EQ(enc(1, 17, data).rc, ERR_PED_READER_KEY);
    EXPECT_EQ(enc(0, 9, data).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(enc(0, 17, B(12, 0)).rc, ERR_PED_BAD_ARG);
}

TEST_F(Pci, AdminComponent) {
    Answer a = req(66, 7, {});
    EXPECT_EQ(U(a.raw), "420000000800000000000000");
    // Who may lock the PED (66/6) is the daemon's table's, judged before this switch runs: a
    // caller without an admitted identity or of an application class gets the empty command-8
    // answer there (ped_daemon_test, ped_pci_socket_test).
    char info[128];
    // The text announces 1000 characters and 300 follow. The result is cut to 127 because info has
    // 128 bytes including the terminating zero. With a payload length of 10, four bytes are the
    // length word and six characters are left.
    B longText;
    le32(longText, 1000);
    longText.insert(longText.end(), 300, 'x');
    ASSERT_EQ(PedParseAdminTrigger(longText.data(), static_cast<uint32_t>(longText.size()), info), 0);
    EXPECT_EQ(strlen(info), 127u);
    ASSERT_EQ(PedParseAdminTrigger(longText.data(), 10, info), 0);
    EXPECT_EQ(strlen(info), 6u) << "the text is bounded by the payload";
}

// Every row's decoder against truncation: the full payload decodes, every shorter one gives
// -1003 (the rows with a trailing optional part excepted).
// Key-usage separation: only a key-encryption key (TLK, TMK) brings a key into a store; a
// working key never enciphers or deciphers another key.
TEST_F(Pci, LoadsAndDerivationsTakeOnlyKeyEncryptionKeys) {
    load_tmk_tpk();
    // Each working key has its own value, since one value under two types would be refused for
    // that reason and hide the check meant here.
    const B tak = H("2C2C2C2C2C2C2C2C4D4D4D4D4D4D4D4D"), tdk = H("5E5E5E5E5E5E5E5E6F6F6F6F6F6F6F6F");
    ASSERT_EQ(cmd(10, write_rec(TYPE_TMK, 1, TYPE_TAK, 2, pedtest::ossl_cipher("DES-EDE-ECB", H(kTmk), nullptr, tak, true),
                                0, {}))
                  .rc,
              0);
    ASSERT_EQ(cmd(10, write_rec(TYPE_TMK, 1, TYPE_TDK, 3, pedtest::ossl_cipher("DES-EDE-ECB", H(kTmk), nullptr, tdk, true),
                                0, {}))
                  .rc,
              0);
    auto derive = [&](uint32_t srcType, uint32_t srcIdx, uint32_t tgtType, uint32_t tgtIdx, uint32_t dstIdx,
                      uint32_t mode) {
        B d;
        for (uint32_t w : {srcType, srcIdx, tgtType, tgtIdx, dstIdx, mode}) le32(d, w);
        return cmd(19, d).rc;
    };
    const B value = H("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    struct Case {
        const char *what;
        int rc, want;
    };
    // The snapshot has to be taken before the table, because the table's initialisers already send
    // the commands; the loop below only compares the stored result codes.
    const std::string before = key_files();
    const Case refused[] = {
        {"64/10 from the TPK as TDK", cmd(10, write_rec(TYPE_TPK, 1, TYPE_TDK, 9, value, 0, {})).rc, ERR_PED_KEY_HIERARCHY},
        {"64/10 from the TPK as TPK", cmd(10, write_rec(TYPE_TPK, 1, TYPE_TPK, 9, value, 0, {})).rc, ERR_PED_KEY_HIERARCHY},
        {"64/10 from the TAK as TDK", cmd(10, write_rec(TYPE_TAK, 2, TYPE_TDK, 9, value, 0, {})).rc, ERR_PED_KEY_HIERARCHY},
        {"64/10 from the TAK as TCHDK", cmd(10, write_rec(TYPE_TAK, 2, TYPE_TCHDK, 9, value, 0, {})).rc,
         ERR_PED_KEY_HIERARCHY},
        {"64/10 from the TDK as TDK", cmd(10, write_rec(TYPE_TDK, 3, TYPE_TDK, 9, value, 0, {})).rc, ERR_PED_KEY_HIERARCHY},
        {"64/10 from the TDK as TCHDK", cmd(10, write_rec(TYPE_TDK, 3, TYPE_TCHDK, 9, value, 0, {})).rc,
         ERR_PED_KEY_HIERARCHY},
        {"64/19 the TPK deciphered under the TDK", derive(TYPE_TDK, 3, TYPE_TPK, 1, 9, 0), ERR_PED_KEY_HIERARCHY},
        {"64/19 the TPK enciphered under the TDK", derive(TYPE_TDK, 3, TYPE_TPK, 1, 9, 1), ERR_PED_KEY_HIERARCHY},
        {"64/19 the TDK under itself", derive(TYPE_TDK, 3, TYPE_TDK, 3, 9, 0), ERR_PED_KEY_HIERARCHY},
        {"64/19 the TAK under the TPK", derive(TYPE_TPK, 1, TYPE_TAK, 2, 9, 1), ERR_PED_KEY_HIERARCHY},
    };
    for (const Case &c : refused) EXPECT_EQ(c.rc, c.want) << c.what;
    // Written as a boolean so that a failure does not print the contents of the key files, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(key_files() == before) << "a refused load changed a key file";
    // The key-encryption key's own loads and derivations go on.
    EXPECT_EQ(cmd(10, write_rec(TYPE_TMK, 1, TYPE_TDK, 9, value, 0, {})).rc, 0);
    EXPECT_EQ(derive(TYPE_TMK, 1, TYPE_TAK, 2, 8, 0), 0);
    B var;
    for (uint32_t w : {3u, 7u, static_cast<uint32_t>(TYPE_TDK), 0u}) le32(var, w);
    add(var, H("00000000000000FF00000000000000FF"));
    EXPECT_EQ(cmd(13, var).rc, 0) << "a variant keeps its own type";
}

// A PIN block loaded as a key's value under the TPK gave a data key whose encipherment of zeros
// tells the PIN among 10,000 candidates.
TEST_F(Pci, PinBlockAsKeyValueUnderTheTpkRevealsNoPin) {
    load_tmk_tpk();
    const std::string pan = "0000401234567890";
    auto clear_block = [&](const std::string &pin) {
        B b(8, 0xFF);
        b[0] = static_cast<uint8_t>(pin.size());
        for (size_t i = 0; i < pin.size(); ++i) {
            const uint8_t d = static_cast<uint8_t>(pin[i] - '0');
            // Two digits share a byte, the first in the high half. For 7391 the bytes before the
            // XOR are 04 73 91 and then FF to the end.
            uint8_t &at = b[1 + i / 2];
            at = static_cast<uint8_t>(i % 2 ? (at & 0xF0) | d : (d << 4) | (at & 0x0F));
        }
        const B panField = H("0000" + pan.substr(4, 12));
        for (int i = 0; i < 8; ++i) b[i] ^= panField[i];
        return b;
    };
    // The block the application got from 64/14 with PIN 7391.
    const B block = pedtest::ossl_cipher("DES-EDE-ECB", H(kTpk), nullptr, clear_block("7391"), true);
    // A TDES key needs 16 bytes and the block has 8. Deciphered under the TPK, the doubled block
    // would be the clear block twice, which is how the candidate keys are built below.
    B twice = block;
    add(twice, block);
    const int load = cmd(10, write_rec(TYPE_TPK, 1, TYPE_TDK, 99, twice, 0, {})).rc;
    EXPECT_EQ(load, ERR_PED_KEY_HIERARCHY);
    B q;
    le32(q, 99);
    q.insert(q.end(), 8, 0);
    le32(q, 8);
    q.insert(q.end(), 8, 0);
    le32(q, 1);
    Answer e = cmd(17, q);
    std::string found;
    // Once the load is refused, slot 99 holds no key from it, command 17 fails and the search is
    // skipped. The 10,000 candidates are tried only if the load went through, so found stays empty
    // in the expected case.
    if (e.rc == 0 && e.body.size() >= 12) {
        const B zeros(8, 0), got(e.body.begin() + 4, e.body.begin() + 12);
        char pin[12];
        for (int n = 0; n < 10000 && found.empty(); ++n) {
            snprintf(pin, sizeof pin, "%04d", n);
            B key = clear_block(pin);
            add(key, clear_block(pin));
            if (pedtest::ossl_cipher("DES-EDE-ECB", key, nullptr, zeros, true) == got) found = pin;
        }
    }
    EXPECT_EQ(found, "") << "the PIN (up to the digits' lowest bits) was recovered";
}

// One key value, one type: the TPK's cryptogram under the TMK loads as a TPK only, whatever the
// slot it would take; the rule knows keys of earlier runs, AES keys and a missing table.
TEST_F(Pci, OneKeyValueHasOneType) {
    load_tmk_tpk();
    const std::string before = key_files();
    struct Case {
        int type, slot, want;
    };
    const Case cases[] = {
        {TYPE_TDK, 50, ERR_PED_UNIQUENESS},   {TYPE_TAK, 50, ERR_PED_UNIQUENESS},
        {TYPE_TCHDK, 50, ERR_PED_UNIQUENESS}, {TYPE_TMK, 50, ERR_PED_UNIQUENESS},
        {TYPE_TDK, 1, ERR_PED_UNIQUENESS},  // in the TPK's own slot of the shared slot space
    };
    for (const Case &c : cases)
        EXPECT_EQ(cmd(10, write_rec(TYPE_TMK, 1, c.type, c.slot, H(kTpkUnderTmk), 0, {})).rc, c.want)
            << "type " << c.type << " slot " << c.slot;
    EXPECT_TRUE(key_files() == before) << "a refused load changed a key file";
    EXPECT_EQ(cmd(10, write_rec(TYPE_TMK, 1, TYPE_TPK, 7, H(kTpkUnderTmk), 0, {})).rc, 0) << "another TPK slot";
    // After a restart (a new fingerprint table) and without any table; AES keys alike, the keys
    // of one algorithm compared (a TDES and an AES key of the same bytes are unrelated keys).
    ASSERT_EQ(iInitMkskKcvTab(), 0);
    // The table has just been built again from the stored keys, so the refusal does not depend on
    // the fingerprint noted when the TPK was loaded in this run.
    EXPECT_EQ(cmd(10, write_rec(TYPE_TMK, 1, TYPE_TDK, 20, H(kTpkUnderTmk), 0, {})).rc, ERR_PED_UNIQUENESS);
    const B aesValue = H("7A6B5C4D3E2F10017A6B5C4D3E2F1001");
    store(TYPE_AES_TDK, aesValue, 4);
    ASSERT_EQ(iInitMkskKcvTab(), 0);
    PedKeyRecord r;
    memset(&r, 0, sizeof r);
    r.ucKeyType = TYPE_AES_TAK;
    r.ucKeyLen = 16;
    memcpy(r.aucKey, aesValue.data(), 16);
    EXPECT_EQ(iWriteAesKey(&r, 5), ERR_PED_UNIQUENESS);
    // Without the table the rule must still hold, for AES and for TDES keys. Only the type in r
    // changes between the writes; the value stays the one that slot 4 holds as TYPE_AES_TDK.
    PedKcvTabDrop();
    r.ucKeyType = TYPE_AES_TPK;
    EXPECT_EQ(iWriteAesKey(&r, 6), ERR_PED_UNIQUENESS);
    EXPECT_EQ(cmd(10, write_rec(TYPE_TMK, 1, TYPE_TAK, 21, H(kTpkUnderTmk), 0, {})).rc, ERR_PED_UNIQUENESS);
    ASSERT_EQ(iInitMkskKcvTab(), 0);
    EXPECT_EQ(cmd(10, write_rec(TYPE_TMK, 1, TYPE_TPK, 8, H(kTpkUnderTmk), 0, {})).rc, 0);
    store(TYPE_AES_TPK, H(kTpk), 7);
}

// The DUKPT PIN key (KeyType 2) enciphers PIN blocks only: every data mode of 64/22 and 64/49
// refuses it and the serial number does not move.
TEST_F(Pci, DukptPinKeyNeverCiphersCallerData) {
    B rec = write_rec(0, 0, TYPE_TIK, 1, H("6AC292FAA1315B4D858AB3A3D7D5933A"), 0, H("AF8C074A692A3666"));
    memcpy(&rec[174], H("FFFF9876543210E00000").data(), 10);
    ASSERT_EQ(cmd(12, rec).rc, 0);
    B one;
    le32(one, 1);
    // Read before the refused requests and compared after them; command 23 does not move the
    // counter itself.
    const B ksn = cmd(23, one).body;
    auto run = [&](uint32_t c, uint32_t keyType, uint32_t mode) {
        B q;
        le32(q, 1);
        le32(q, keyType);
        // Command 49 has a 16-byte IV and command 22 an 8-byte one. With the wrong size the
        // payload would fail to decode and give the same ERR_PED_BAD_ARG for another reason. The
        // final request with key type 1 shows that the layout for command 22 is right.
        q.insert(q.end(), c == 49 ? 16 : 8, 0);
        le32(q, 16);
        q.insert(q.end(), 16, 0x11);
        le32(q, mode);
        return cmd(c, q);
    };
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u}) {
        EXPECT_EQ(run(22, 2, mode).rc, ERR_PED_BAD_ARG) << "64/22 mode " << mode;
        EXPECT_EQ(run(49, 2, mode).rc, ERR_PED_BAD_ARG) << "64/49 mode " << mode;
        EXPECT_EQ(run(49, 2, mode + 16).rc, ERR_PED_BAD_ARG) << "64/49 mode " << mode + 16;
    }
    EXPECT_EQ(cmd(23, one).body, ksn);
    EXPECT_EQ(run(22, 1, 1).rc, 0) << "the data key still serves";
}

// 64/48 tells the PIN length only: the account text touches the digit nibbles, never the
// control and length nibbles, so every account text gives the same answer.
TEST_F(Pci, PinFromBlockAnswerDoesNotDependOnTheAccount) {
    load_tmk_tpk();
    // PIN 1234 with the account text "0000401234567890", format 0.
    const B block = pedtest::ossl_cipher("DES-EDE-ECB", H(kTpk), nullptr, H("041274EDCBA9876F"), true);
    // These two account characters lie over the third and fourth PIN digits in the format-0 block,
    // at hex positions 4 and 5. A wrong character there turns a digit into another value, possibly
    // not a decimal one.
    for (int pos : {4, 5}) {
        std::set<int32_t> answers;
        for (const char *hex = "0123456789ABCDEF"; *hex; ++hex) {
            std::string pan = "0000401234567890";
            pan[static_cast<size_t>(pos)] = *hex;
            B q;
            le32(q, 1);
            q.push_back(static_cast<uint8_t>(pan.size()));
            add(q, pan);
            le32(q, 0);
            add(q, block);
            answers.insert(cmd(48, q).rc);
        }
        // A set with the single member 4 means that all sixteen characters gave the same result;
        // one differing answer would add a second member.
        EXPECT_EQ(answers, std::set<int32_t>{4}) << "account character " << pos + 1;
    }
}

TEST(PciDecode, TruncatedPayloadsAreRefused) {
    struct Row {
        uint32_t cmd;
        B payload;
    };
    auto w = [](std::initializer_list<uint32_t> words) {
        B b;
        for (uint32_t x : words) le32(b, x);
        return b;
    };
    auto cat = [](std::initializer_list<B> parts) {
        B b;
        for (const B &p : parts) add(b, p);
        return b;
    };
    // Each payload is just long enough to decode, with counted fields of a few bytes, so that
    // removing the last byte already cuts into a field.
    const std::vector<Row> rows = {
        {3, w({1})},
        {4, cat({w({0}), {1, '4'}, w({0, 0})})},
        {5, cat({w({0}), {1, '4'}, B(276, 0), w({0, 0})})},
        {9, cat({w({0}), B(16, 0), w({8}), B(8, 0), w({0})})},
        {12, B(184, 3)},
        {13, w({1, 2, 3, 0})},
        {14, cat({w({1}), {1, '4'}, {2, '1', '2'}, w({0, 0})})},
        {15, cat({w({0}), B(184, 0), w({2}), {'1', '2'}, B(8, 0), w({0})})},
        {16, cat({w({1, 2}), {1, 2}, w({0})})},
        {17, cat({w({1}), B(8, 0), w({8}), B(8, 0), w({0})})},
        {18, cat({w({3, 1, 8, 0}), B(8, 0)})},
        {19, w({1, 2, 3, 4, 5, 6})},
        {22, cat({w({1, 1}), B(8, 0), w({8}), B(8, 0), w({1})})},
        {26, cat({w({1, 8}), B(512, 0), w({8}), B(512, 0), w({2}), {'a', 'b'}})},
        {27, cat({w({1, 2}), {1, 2}})},
        {30, cat({w({1, 2, 3, 4}), {0}})},
        {31, B(182, 3)},
        {32, cat({w({1}), B(16, 0), w({16}), B(16, 0), w({1})})},
        {42, cat({w({1, 2, 3}), {4}, w({2}), {'/', 'a'}, w({0})})},
        {48, cat({w({1}), {2, '1', '2'}, w({0}), B(8, 0)})},
        {50, cat({{1}, w({2}), {1, 2}})},
        {52, {1, 1, 2, 0, 1, 2}},
        {54, cat({w({1, 2}), {1, 2}, w({0}), {1}})},
        {55, cat({w({1}), B(8, 0), w({8}), B(8, 0), w({0}), {1}})},
        {56, {1, 2, 3, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {57, cat({w({1, 2, 3}), {4}, B(16, 0)})},
        {59, cat({{1}, B(16, 0), w({2}), {1, 2}})},
        {62, cat({{1, '4'}, w({0, 0})})},
        {63, cat({w({1, 1}), {2, '1', '2'}, w({0})})},
        {68, cat({w({17}), B(17, 8)})},
        {69, cat({{1}, w({2}), {1, 2}, {3}})},
        {77, {1, 2, 3, 64, 0, 0, 0, 1}},
        {81, cat({{1, 2}, w({1}), {9}, w({1}), {9}, {0}})},
    };
    PedPciReq q;
    for (const Row &r : rows) {
        EXPECT_EQ(PedParsePciReq(r.cmd, r.payload.data(), static_cast<uint32_t>(r.payload.size()), &q), 0) << r.cmd;
        // Tries every shorter length from 0 up to one byte less than the whole. The data pointer
        // stays the same and only the stated length shrinks, so the decoder has to go by the
        // length.
        for (size_t n = 0; n < r.payload.size(); ++n)
            ASSERT_EQ(PedParsePciReq(r.cmd, r.payload.data(), static_cast<uint32_t>(n), &q), ERR_PED_BAD_ARG)
                << "command " << r.cmd << " cut at " << n;
    }
    // Bounds of variable fields: command 27 above 1,024 bytes, command 42 paths above 255.
    B big = cat({w({1, 1025}), B(1025, 0)});
    EXPECT_EQ(PedParsePciReq(27, big.data(), static_cast<uint32_t>(big.size()), &q), ERR_PED_BAD_ARG);
    B path = cat({w({1, 2, 3}), {4}, w({256}), B(256, 'a'), w({0})});
    EXPECT_EQ(PedParsePciReq(42, path.data(), static_cast<uint32_t>(path.size()), &q), ERR_PED_BAD_ARG);
    EXPECT_EQ(PedParsePciReq(7, nullptr, 0, &q), ERR_PED_UNSUPPORTED);
}

}  // namespace
