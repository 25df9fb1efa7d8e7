// The AES DUKPT store and commands 70 to 75 against the ANSI X9.24-3 test data and a reference
// over OpenSSL: loading, the counter, the working keys of each command, limits and refusals.
#include <gtest/gtest.h>
#include <string.h>

#include "aesdukpt_ref.h"
#include "ks_util.h"
#include "ped_api/ped_api.h"
#include "ped_core/ped_err.h"
#include "ped_keyManage/ped_aes_dukpt.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "pin_typing.h"

namespace {

using B = pedtest::Bytes;
using pedtest::H;

// Exercises the AES DUKPT commands as a caller would: helpers build raw payloads, cmd() sends them
// and splits the answer, and the results are compared with published values or with keys that
// aesref derives independently. Command 70 loads a group, 71 reads its KSN, 72 advances the
// counter, and 73, 74 and 75 make a MAC, a PIN block and a cipher text. A group has to be loaded
// before it is used, and using a key does not move the counter; only 72 does. Some tests go below
// the commands, to the information record or the key file, to set or inspect state.
const B kBdk = H("FEDCBA9876543210F1F1F1F1F1F1F1F1");
// The 8-byte ID forms the front of the 12-byte KSN; the 4-byte counter follows it.
const B kIkid = H("1234567890123456");

std::string up(const B &b) { return pedtest::hex(std::string(b.begin(), b.end())); }

// Appends the low byte first: 17 becomes 11 00 00 00.
void le32(B &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Answer {
    int32_t rc;
    B body;  // after the result
};

class AesDukpt : public pedtest::PedRoot {
  public:
    // Derived anew for each test. The loads send this initial key; the base key stays on the
    // test's side.
    B ik = aesref::initial_key(kBdk, kIkid);

    void SetUp() override {
        PedRoot::SetUp();
        ASSERT_EQ(iInitMkskKcvTab(), 0);
    }
    // The screen stops before the base class tears down, because it was started on the fixture's
    // terminal. This also covers a test that an ASSERT ended early.
    void TearDown() override {
        pintyping::stop_screen();
        PedRoot::TearDown();
    }

    // Sends one command and splits its answer into the 4-byte result and the body. The returned
    // length n includes the result, so the body runs from byte 4 to n.
    Answer cmd(uint32_t c, const B &payload) {
        // The 0xEE fill keeps bytes the command left unwritten from passing as the zeros that some
        // tests expect.
        std::vector<uint8_t> ans(16 + 8192 + 64, 0xEE);
        uint32_t n = PedAesDukptCommand(c, payload.data(), static_cast<uint32_t>(payload.size()), ans.data());
        Answer a;
        // The result is little-endian: 19 F1 FF FF reads as -3815. The top byte is made unsigned
        // before the shift, as 0xFF << 24 does not fit an int.
        a.rc = static_cast<int32_t>(ans[0] | ans[1] << 8 | ans[2] << 16 | static_cast<uint32_t>(ans[3]) << 24);
        a.body.assign(ans.begin() + 4, ans.begin() + n);
        return a;
    }
    // Builds the fixed 184-byte load: the key starts at byte 13, the expected check value at 156
    // and the key ID at 172. Bytes not set here stay zero, so a test can alter one field of an
    // otherwise valid load.
    static B load_payload(int group, const B &key, const char *kcvHex, int kcvMode = 6) {
        B p(184, 0);
        p[0] = 3;
        p[3] = static_cast<uint8_t>(group);
        p[11] = 81;
        p[12] = static_cast<uint8_t>(key.size());
        memcpy(&p[13], key.data(), key.size());
        p[61] = static_cast<uint8_t>(kcvMode);
        B kcv = H(kcvHex);
        memcpy(&p[156], kcv.data(), kcv.size());
        memcpy(&p[172], kIkid.data(), 8);
        memset(&p[180], 0x5A, 4);  // counter bytes: ignored
        return p;
    }
    // ASSERT_EQ in a helper leaves only the helper: after a failed load the test is marked failed
    // but runs on.
    void load(int group = 1) { ASSERT_EQ(cmd(70, load_payload(group, ik, "05EF45")).rc, 0); }
    // The length stands before the data, the key type and mode after it: 17 bytes of data make a
    // payload of 1 + 4 + 17 + 2 = 24 bytes.
    static B mac_payload(int group, const B &data, int type, int mode) {
        B p = {static_cast<uint8_t>(group)};
        le32(p, static_cast<uint32_t>(data.size()));
        p.insert(p.end(), data.begin(), data.end());
        p.push_back(static_cast<uint8_t>(type));
        p.push_back(static_cast<uint8_t>(mode));
        return p;
    }
    // Differs from the MAC payload by a selector and 16 zero bytes ahead of the length, so 16
    // bytes of data make 40.
    static B calc_payload(int group, int selector, const B &data, int type, int mode) {
        B p = {static_cast<uint8_t>(group), static_cast<uint8_t>(selector)};
        p.insert(p.end(), 16, 0);
        le32(p, static_cast<uint32_t>(data.size()));
        p.insert(p.end(), data.begin(), data.end());
        p.push_back(static_cast<uint8_t>(type));
        p.push_back(static_cast<uint8_t>(mode));
        return p;
    }
    // Both texts carry a one-byte length in front. The closing four zero bytes leave the time-out
    // at the command's default.
    static B pin_payload(int group, const std::string &pan, int type, int mode) {
        B p = {static_cast<uint8_t>(group), static_cast<uint8_t>(pan.size())};
        p.insert(p.end(), pan.begin(), pan.end());
        std::string lens = "4,5,6";
        p.push_back(static_cast<uint8_t>(lens.size()));
        p.insert(p.end(), lens.begin(), lens.end());
        p.push_back(static_cast<uint8_t>(type));
        p.push_back(static_cast<uint8_t>(mode));
        le32(p, 0);
        return p;
    }
    // Gives the KSN in hex, or the error code as decimal text, so one string comparison covers
    // success and refusal.
    std::string ksn(int group = 1) {
        Answer a = cmd(71, {static_cast<uint8_t>(group)});
        return a.rc == 0 ? up(a.body) : std::to_string(a.rc);
    }
    // Puts a counter into the information record.
    void set_counter(uint32_t c, int g = 0) {
        uint8_t rec[48];
        // The record is read first so that only the counter changes. The group counts from 0 here,
        // so g = 0 is group 1 of the commands, and the counter is stored high byte first.
        ASSERT_EQ(iReadAesDukptInfo(g, rec), 0);
        rec[12] = static_cast<uint8_t>(c >> 24);
        rec[13] = static_cast<uint8_t>(c >> 16);
        rec[14] = static_cast<uint8_t>(c >> 8);
        rec[15] = static_cast<uint8_t>(c);
        ASSERT_EQ(iWriteAesDukptInfo(g, rec), 0);
    }
};

TEST_F(AesDukpt, LoadAndPublishedWorkingKeys) {
    ASSERT_EQ(up(ik), "1273671EA26AC29AFA4D1084127652A1");
    Answer a = cmd(70, load_payload(1, ik, "05EF45"));
    EXPECT_EQ(a.rc, 0);
    EXPECT_TRUE(a.body.empty());
    EXPECT_NE(ped_log().find("PED WRITE TYPE_AES_TIK[1], ret=0"), std::string::npos);
    EXPECT_EQ(ksn(), "123456789012345600000001");
    // The file begins with group 1's 48-byte information record, followed by its key records of 48
    // bytes. Record 31 starts at 48 + 31 * 48 = 1536 and holds the derivation key for counter 1.
    std::string r31 = kstest::decipher_records(file(PED_AES_DUKPT_FILE).substr(48 + 31 * 48, 48), 48);
    EXPECT_EQ(pedtest::hex(r31.substr(0, 20)), "001F5210" "4F21B565BAD9835E112B6465635EAE44");
    // The last 4 bytes of a record are a little-endian CRC over the 44 before them.
    EXPECT_EQ(pedtest::py_crc(r31.substr(0, 44), 0), pedtest::le32(r31, 44));

    // Data encryption (encrypt): 16 zero bytes under the published key.
    B zero(16, 0);
    // Type 2 is AES-128. The answer is the 12-byte KSN followed by the cipher text, hence the
    // split at byte 12 here and in the later checks.
    a = cmd(75, calc_payload(1, 4, zero, 2, 1));
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(up(B(a.body.begin(), a.body.begin() + 12)), "123456789012345600000001");
    EXPECT_EQ(up(B(a.body.begin() + 12, a.body.end())),
              up(pedtest::ossl_cipher("AES-128-ECB", H("A35C412EFD41FDB98B69797C02DCD08F"), nullptr, zero, true)));

    // MAC generation: CMAC under the published key, the rest of the field zero.
    B msg = pedtest::S("4012345678909D987");
    a = cmd(73, mac_payload(1, msg, 2, 0x63));
    ASSERT_EQ(a.rc, 0);
    // The MAC field is 32 bytes whatever the algorithm; a CMAC fills the first 16.
    ASSERT_EQ(a.body.size(), 12u + 32u);
    EXPECT_EQ(up(B(a.body.begin() + 12, a.body.begin() + 28)),
              up(pedtest::ossl_cmac("AES-128-CBC", H("A2DC23DE6FDE0824A2BC321E08E4B8B7"), msg)));
    EXPECT_EQ(up(B(a.body.begin() + 28, a.body.end())), std::string(32, '0'));
    // Mode 0x23 uses another working key than 0x63 at the same counter, and an empty message still
    // has a CMAC.
    a = cmd(73, mac_payload(1, {}, 2, 0x23));
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(up(B(a.body.begin() + 12, a.body.begin() + 28)),
              up(pedtest::ossl_cmac("AES-128-CBC", H("85675439D18D7F1158BD8E3EAA3D502B"), {})));

    // PIN block format 4 under the published PIN key, the PIN typed on the PED keypad.
    pintyping::start_screen(*term);
    a = pintyping::typed(*term, pintyping::pin_then_enter("1234"),
                         [&] { return cmd(74, pin_payload(1, "4012345678909", 2, 0x24)); });
    ASSERT_EQ(a.rc, 0);
    B blk(a.body.begin() + 12, a.body.end());
    B pk = H("AF8CB133A78F8DC2D1359F18527593FB");
    // The leading 1 is the account number's length beyond 12 digits: 13 - 12. The number follows,
    // padded with zeros.
    B panField = H("14012345678909000000000000000000");
    // Format 4 enciphers the PIN field, XORs in the account field and enciphers again, so the
    // check undoes these steps in reverse order.
    B t = pedtest::ossl_cipher("AES-128-ECB", pk, nullptr, blk, false);
    for (size_t i = 0; i < 16; ++i) t[i] ^= panField[i];
    B pinField = pedtest::ossl_cipher("AES-128-ECB", pk, nullptr, t, false);
    // Only the first half is compared, because the second half of a format-4 PIN field is random.
    // 44 is the format and the PIN length, and A is the filler.
    EXPECT_EQ(up(B(pinField.begin(), pinField.begin() + 8)), "441234AAAAAAAAAA");

    // Format 0 under a two-key TDEA PIN key: the reference key, the ISO 9564 format-0 block.
    // Formats 0 to 3 take the 16-character account field.
    a = pintyping::typed(*term, pintyping::pin_then_enter("1234"),
                         [&] { return cmd(74, pin_payload(1, "0000401234567890", 0, 0x20)); });
    ASSERT_EQ(a.rc, 0);
    B tk = aesref::working(ik, kIkid, 1, 0x1000, 0);
    B clear = H("041234FFFFFFFFFF");
    // The account field is four zeros and the 12 digits before the check digit. XORed with the PIN
    // field it gives 041274EDCBA9876F, the block that gets enciphered.
    B acct = H("0000401234567890");
    for (size_t i = 0; i < 8; ++i) clear[i] ^= acct[i];
    EXPECT_EQ(up(B(a.body.begin() + 12, a.body.begin() + 20)),
              up(pedtest::ossl_cipher("DES-EDE3-ECB", tk, nullptr, clear, true)));
    // A fixed value beside the computed one also catches a change in the reference derivation
    // itself.
    EXPECT_EQ(up(B(a.body.begin() + 12, a.body.begin() + 20)), "FA46575896A389B7");
    // The TDEA block is 8 bytes in a 16-byte field, so the rest must be zero.
    EXPECT_EQ(up(B(a.body.begin() + 20, a.body.end())), std::string(16, '0'));
}

// Command 74 hands its lengths text ("4,5,6") and its default time-out (30 s) to the PED's PIN
// entry: ENTER at three digits and a seventh digit are refused, and an entry without keys ends
// after 30 s.
TEST_F(AesDukpt, PinEntryTakesTheLengthsAndTimeOutOfTheCommand) {
    load();
    pintyping::start_screen(*term);
    // The keys are 1 2 3 ENTER 4 5 6 7 ENTER. The first ENTER comes at three digits and the 7 is
    // one too many, so the PIN is 123456 and the clear block starts with 06.
    std::vector<int> keys = pintyping::digits("123");
    keys.push_back(PED_KEY_ENTER);
    for (int k : pintyping::pin_then_enter("4567")) keys.push_back(k);
    Answer a = pintyping::typed(*term, keys, [&] { return cmd(74, pin_payload(1, "0000401234567890", 0, 0x20)); });
    ASSERT_EQ(a.rc, 0);
    B clear = H("06123456FFFFFFFF"), acct = H("0000401234567890");
    for (size_t i = 0; i < 8; ++i) clear[i] ^= acct[i];
    EXPECT_EQ(up(B(a.body.begin() + 12, a.body.begin() + 20)),
              up(pedtest::ossl_cipher("DES-EDE3-ECB", aesref::working(ik, kIkid, 1, 0x1000, 0), nullptr, clear, true)));

    a = pintyping::typed(*term, {}, [&] { return cmd(74, pin_payload(1, "0000401234567890", 0, 0x20)); });
    EXPECT_EQ(a.rc, -3815);
    EXPECT_NE(main_log().find("ERR: iGetPin[30000] timeout"), std::string::npos);
}

// Each refused load must leave the key file byte for byte as it was. The first differs from a good
// load only in the last digit of the check value.
TEST_F(AesDukpt, RefusedLoadsLeaveTheFile) {
    std::string before = file(PED_AES_DUKPT_FILE);
    EXPECT_EQ(cmd(70, load_payload(1, ik, "05EF46")).rc, ERR_PED_KCV_MAC);
    EXPECT_EQ(file(PED_AES_DUKPT_FILE), before);
    B p = load_payload(1, ik, "05EF45");
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
        int rc;
    } cases[] = {
        {"format", 0, 4, ERR_PED_FORMAT},        {"type", 11, 80, ERR_PED_KEY_TYPE_ERR},
        {"group 0", 3, 0, ERR_PED_DUKPT_GROUP},  {"group 41", 3, 41, ERR_PED_DUKPT_GROUP},
        {"length", 12, 20, ERR_PED_KEY_LENGTH},  {"KCV mode", 61, 3, ERR_PED_KCV_MODE},
    };
    // Each case changes one byte of a valid payload, so the expected code can come only from that
    // field.
    for (const Case &c : cases) {
        B q = p;
        q[c.at] = c.value;
        EXPECT_EQ(cmd(70, q).rc, c.rc) << c.what;
    }
    // One byte short of the fixed 184.
    EXPECT_EQ(cmd(70, B(p.begin(), p.begin() + 183)).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(file(PED_AES_DUKPT_FILE), before);
    // A clear load while a TLK is stored.
    PedKeyRecord tlk;
    // This step comes last because the stored TLK makes the clear load fail from here on. p is the
    // same payload that load() sends successfully, so the TLK alone causes the refusal.
    memset(&tlk, 0, sizeof tlk);
    tlk.ucKeyType = 1;
    tlk.ucKeyLen = 16;
    memset(tlk.aucKey, 0x31, 16);
    ASSERT_EQ(iWriteMkskKey(&tlk, 0), 0);
    EXPECT_EQ(cmd(70, p).rc, ERR_PED_SRC_INDEX);
    EXPECT_EQ(file(PED_AES_DUKPT_FILE), before);
    EXPECT_NE(main_log().find("ERR: iCheckIfKeyExist[TLK]: 0"), std::string::npos);
}

TEST_F(AesDukpt, CounterSteps) {
    struct Case {
        uint32_t from;
        std::string next;
    } cases[] = {{0x000000FF, "123456789012345600000100"}, {0x0000FFFF, "123456789012345600010000"}};
    for (const Case &c : cases) {
        load();
        // Moves only the counter; the key records stay those of the fresh load, so these cases
        // compare the KSN and not the working keys.
        set_counter(c.from);
        EXPECT_EQ(cmd(72, {1}).rc, 0);
        EXPECT_EQ(ksn(), c.next);
    }
    load();
    // A counter may have at most 16 one bits. 0xFFFF0000 has exactly 16 and every higher value has
    // more, so no next counter exists.
    set_counter(0xFFFF0000);
    EXPECT_EQ(cmd(72, {1}).rc, ERR_PED_DUKPT_EXHAUSTED);
    EXPECT_EQ(ksn(), std::to_string(ERR_PED_DUKPT_EXHAUSTED));
    // Exhaustion lasts: a further advance and a use of the key are refused as well.
    EXPECT_EQ(cmd(72, {1}).rc, ERR_PED_DUKPT_EXHAUSTED);
    EXPECT_EQ(cmd(75, calc_payload(1, 4, B(16, 0), 2, 1)).rc, ERR_PED_DUKPT_EXHAUSTED);
    std::string info = kstest::decipher_records(file(PED_AES_DUKPT_FILE).substr(0, 48), 48);
    EXPECT_EQ(info[1], 10);
}

TEST_F(AesDukpt, ThreeHundredAdvancesMatchTheReference) {
    load();
    const B data = H("00112233445566778899AABBCCDDEEFF");
    // The reference starts from the initial key for each counter, while the PED steps through its
    // stored keys, so a wrong update of a record shows up at the counter that uses it. No value up
    // to 301 has more than 16 one bits, so none is skipped and c stays in step.
    for (uint32_t c = 1; c <= 300; ++c) {
        Answer a = cmd(75, calc_payload(1, 4, data, 2, 1));
        ASSERT_EQ(a.rc, 0) << c;
        B k = aesref::working(ik, kIkid, c, 0x3000, 2);
        ASSERT_EQ(up(B(a.body.begin() + 12, a.body.end())),
                  up(pedtest::ossl_cipher("AES-128-ECB", k, nullptr, data, true)))
            << c;
        ASSERT_EQ(cmd(72, {1}).rc, 0) << c;
    }
    // 301 is 0x12D: the counter starts at 1 and advances 300 times.
    EXPECT_EQ(ksn(), "12345678901234560000012D");
}

TEST_F(AesDukpt, LimitsAndRefusedCombinations) {
    load();
    const B data(16, 0x42);
    // One counter value allows 256 uses; the 257th is refused. Commands 73 and 75 draw on the same
    // count, and an advance starts it again.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(cmd(75, calc_payload(1, 1, data, 2, 1)).rc, 0) << i;
    EXPECT_EQ(cmd(75, calc_payload(1, 1, data, 2, 1)).rc, ERR_PED_DUKPT_LIMIT);
    EXPECT_EQ(cmd(73, mac_payload(1, data, 2, 0x63)).rc, ERR_PED_DUKPT_LIMIT);
    ASSERT_EQ(cmd(72, {1}).rc, 0);
    EXPECT_EQ(cmd(75, calc_payload(1, 1, data, 2, 1)).rc, 0);

    // Type 3 asks for a 192-bit key, longer than the 128-bit initial key it would be derived from.
    EXPECT_EQ(cmd(75, calc_payload(1, 4, data, 3, 1)).rc, ERR_PED_KEY_TYPE_ERR);
    Answer h = cmd(73, mac_payload(1, data, 5, 0x65));
    ASSERT_EQ(h.rc, 0);
    EXPECT_EQ(up(B(h.body.begin() + 12, h.body.end())).size(), 64u);
    EXPECT_EQ(cmd(73, mac_payload(1, data, 2, 0x24)).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(cmd(75, calc_payload(1, 4, data, 2, 0)).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(cmd(75, calc_payload(1, 5, data, 2, 1)).rc, ERR_PED_BAD_ARG);
    // 12 bytes are not a whole AES block.
    EXPECT_EQ(cmd(75, calc_payload(1, 4, B(12, 0), 2, 1)).rc, ERR_PED_BAD_ARG);
    // An empty message passes with mode 0x63 but not with 0x61.
    EXPECT_EQ(cmd(73, mac_payload(1, {}, 2, 0x63)).rc, 0);
    EXPECT_EQ(cmd(73, mac_payload(1, {}, 2, 0x61)).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(cmd(71, {0}).rc, ERR_PED_DUKPT_GROUP);
    // Group 2 is a valid number with nothing loaded, so the code differs from that of group 0.
    EXPECT_EQ(cmd(71, {2}).rc, ERR_PED_KEY_EMPTY);
    // TDES key types with the format-4 mode and AES types with format 0.
    // Refused before the entry: the PED keypad is never asked for.
    pintyping::start_screen(*term);
    // Cleared after the screen has started, so the writes examined below come from the two
    // commands alone.
    term->ctl("calllog clear");
    EXPECT_EQ(cmd(74, pin_payload(1, "4012345678909", 1, 0x24)).rc, ERR_PED_BAD_ARG);
    EXPECT_EQ(cmd(74, pin_payload(1, "4012345678909", 2, 0x20)).rc, ERR_PED_BAD_ARG);
    for (const std::string &w : term->call_sequence("write")) EXPECT_EQ(w.find("keypad/ped"), std::string::npos) << w;
}

TEST_F(AesDukpt, CheckValueAndErase) {
    load(3);
    int len = 0;
    uint8_t ksn12[12], kcv[8];
    ASSERT_EQ(PedGetKcvAesDukpt(3, &len, ksn12, kcv), 0);
    EXPECT_EQ(len, 16);
    // The check value is the CMAC over 16 zero bytes cut to 8 bytes; its first three are the
    // 05EF45 that the loads carry.
    B cm = pedtest::ossl_cmac("AES-128-CBC", ik, B(16, 0));
    cm.resize(8);
    EXPECT_EQ(up(B(kcv, kcv + 8)), up(cm));
    EXPECT_EQ(up(B(kcv, kcv + 3)), "05EF45");
    ASSERT_EQ(PedEraseAesDukpt(3), 0);
    EXPECT_NE(ped_log().find("PED ERASE TYPE_AES_TIK[3], ret=0"), std::string::npos);
    EXPECT_EQ(ksn(3), std::to_string(ERR_PED_KEY_EMPTY));
    EXPECT_EQ(PedGetKcvAesDukpt(3, &len, ksn12, kcv), ERR_PED_KEY_EMPTY);
    // A group takes 1,584 bytes, one information record and 32 key records of 48 bytes, so group 3
    // starts at 3,168.
    std::string f = file(PED_AES_DUKPT_FILE);
    std::string tmpl = file(std::string(PED_AES_DUKPT_FILE) + PED_TEMPLATE_SUFFIX);
    // An erased group is the template's group again (each record enciphered under the same key).
    EXPECT_EQ(f.substr(2 * 1584, 1584), tmpl.substr(2 * 1584, 1584));
    EXPECT_EQ(PedEraseAesDukpt(41), ERR_PED_DUKPT_GROUP);
}

// Every field is checked against the received length.
TEST_F(AesDukpt, ShortPayloads) {
    // With a key in group 1, a refusal cannot be due to an empty group.
    load();
    B mac = mac_payload(1, B(8, 1), 2, 0x63);
    B calc = calc_payload(1, 4, B(16, 1), 2, 1);
    B pin = pin_payload(1, "4012345678909", 2, 0x24);
    // The text is complete and its length byte is right, so this case tests the limit on the
    // account number and not a cut payload.
    B longPan = pin_payload(1, std::string(129, '1'), 2, 0x24);
    B bigLen = mac;
    bigLen[1] = 0x01, bigLen[2] = 0x20, bigLen[3] = 0, bigLen[4] = 0;  // 8,193
    struct Case {
        uint32_t c;
        B p;
    } cases[] = {
        {71, {}},
        {72, {}},
        {73, B(mac.begin(), mac.end() - 1)},
        {73, B(mac.begin(), mac.begin() + 3)},
        {73, bigLen},
        {74, B(pin.begin(), pin.end() - 1)},
        {74, longPan},
        {75, B(calc.begin(), calc.end() - 1)},
        {75, B(calc.begin(), calc.begin() + 10)},
    };
    // The cuts fall on the last byte, inside the MAC's length field and inside the 16 zero bytes
    // of command 75. A refused payload is answered with the result alone, hence the empty body.
    for (const Case &c : cases) {
        Answer a = cmd(c.c, c.p);
        EXPECT_EQ(a.rc, ERR_PED_BAD_ARG) << c.c << " " << c.p.size();
        EXPECT_TRUE(a.body.empty());
    }
}

}  // namespace
