// The TDES DUKPT store against the ANSI X9.24-1 test data and a reference over OpenSSL: the
// records on disk, the counter walk, the use limits, exhaustion and damaged records.
#include <gtest/gtest.h>

#include "dukpt_ref.h"
#include "ks_util.h"
#include "ped_core/ped_err.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_keyfiles.h"

namespace {

using pedtest::hex;
using B = pedtest::Bytes;

const B kBdk = pedtest::H("0123456789ABCDEFFEDCBA9876543210");
// The low 21 bits are the transaction counter, zero here. The three top bits of byte 7 (E0) still
// belong to the fixed part, so code that reads or sets the counter has to mask that byte with
// 0x1F.
const B kKsn = pedtest::H("FFFF9876543210E00000");

std::string up(const B &b) { return hex(std::string(b.begin(), b.end())); }
std::string up(const uint8_t *p, size_t n) { return hex(std::string(reinterpret_cast<const char *>(p), n)); }

class Dukpt : public pedtest::PedRoot {
  public:
    B ipek = dukptref::ipek(kBdk, kKsn);

    // The call gets a local copy of the KSN, so the shared constant stays as it is. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    void load(int group, const B &key) {
        B ksn = kKsn;
        ASSERT_EQ(iDukptKeyInit(group, static_cast<int>(key.size()), key.data(), ksn.data()), 0);
    }
    // Each successful call uses up one of the requests allowed under the current KSN, so a test
    // has to count its calls. On failure the result is an empty string and the code goes to rc.
    std::string work(int group, int kind, int *rc = nullptr) {
        uint8_t k[16], ksn[10];
        int len = 0;
        int r = iDukptGetWorkKey(group, kind, &len, k, ksn);
        if (rc) *rc = r;
        return r == 0 ? up(k, static_cast<size_t>(len)) : std::string();
    }
    // Joins the low five bits of byte 7 with bytes 8 and 9, so E0 08 00 gives 0x000800. A failed
    // read gives 0xFFFFFFFF, which no 21-bit counter can equal.
    uint32_t counter(int group) {
        uint8_t ksn[10];
        int len = 0;
        if (iReadDukptKsn(group, &len, ksn) != 0) return 0xFFFFFFFF;
        return static_cast<uint32_t>((ksn[7] & 0x1F) << 16 | ksn[8] << 8 | ksn[9]);
    }
    // A group takes 1088 bytes: a 32-byte header, 21 registers of 48 bytes and a last block of 48.
    // Register 20 of group 0 therefore starts at 32 + 20 * 48 = 992.
    std::string record(int group, size_t at) {
        return kstest::decipher_records(file(PED_DUKPT_FILE).substr(group * 1088 + at, 48), 48);
    }
};

TEST_F(Dukpt, PublishedTestDataForTheFirstCounters) {
    ASSERT_EQ(up(ipek), "6AC292FAA1315B4D858AB3A3D7D5933A");
    load(0, ipek);
    EXPECT_NE(ped_log().find("PED WRITE TYPE_TIK[1], ret=0"), std::string::npos);
    uint8_t ksn[10];
    int len = 0;
    ASSERT_EQ(iReadDukptKsn(0, &len, ksn), 0);
    EXPECT_EQ(up(ksn, 10), "FFFF9876543210E00001");
    EXPECT_EQ(len, 16);
    // A counter's key lies in register 20 minus the position of its lowest one bit. Counter 1 has
    // bit 0 set, hence register 20.
    std::string r20 = record(0, 32 + 20 * 48);
    // Byte 0 is the group, byte 1 the register (0x14 = 20) and byte 3 the key length (0x10 = 16);
    // the key starts at byte 4.
    EXPECT_EQ(hex(r20.substr(0, 20)), "00141210042666B49184CFA368DE9628D0397BC9");
    EXPECT_EQ(pedtest::py_crc(r20.substr(0, 44), 0), pedtest::le32(r20, 44));

    EXPECT_EQ(work(0, DUKPT_KEY_PIN), "042666B49184CF5C68DE9628D0397B36");
    EXPECT_EQ(work(0, DUKPT_KEY_MAC_REQ), "042666B4918430A368DE9628D03984C9");
    EXPECT_EQ(work(0, DUKPT_KEY_DATA_REQ), "448D3F076D8304036A55A3D7E0055A78");

    const char *blocks[] = {"1B9C1845EB993A7A", "10A01C8D02C69107", "18DC07B94797B466", "0BC79509D5645DF7",
                            "5BC0AF22AD87B327", "A16DF70AE36158D8", "27711C16CB257F8E", "50E55547A5027551"};
    const B clear = pedtest::H("041274EDCBA9876F");
    // The PIN key of counter 1 was already taken above, and without this property a second request
    // under one KSN is refused. The first round of the loop needs it again.
    term->ctl("prop set persist.sys.ped.dukpt.pkc 1");
    for (int c = 1; c <= 8; ++c) {
        if (c > 1) {
            ASSERT_EQ(iDukptIncreaseKsn(0), 0);
        }
        EXPECT_EQ(counter(0), static_cast<uint32_t>(c));
        std::string k = work(0, DUKPT_KEY_PIN);
        B key = pedtest::H(k);
        EXPECT_EQ(up(dukptref::tdes_e(key, clear)), blocks[c - 1]) << c;
    }
}

// 2,046 advances: every PIN key equals the reference, no counter carries over ten one bits and
// 0x0007FE is followed by 0x000800.
TEST_F(Dukpt, CounterWalkTo0x800) {
    load(3, ipek);
    uint32_t prev = 1;
    // The values 1 to 0x7FE all have at most ten one bits, which makes 2,046 of them. 0x7FF has
    // eleven and is skipped, so the last advance lands on 0x800.
    for (int n = 0; n < 2046; ++n) {
        uint32_t c = counter(3);
        ASSERT_LE(__builtin_popcount(c), 10);
        if (prev == 0x7FE) {
            ASSERT_EQ(c, 0x800u);
        }
        ASSERT_EQ(work(3, DUKPT_KEY_PIN), up(dukptref::pin_key(dukptref::key_for(ipek, kKsn, c)))) << std::hex << c;
        prev = c;
        ASSERT_EQ(iDukptIncreaseKsn(3), 0);
    }
    EXPECT_EQ(counter(3), 0x800u);
}

TEST_F(Dukpt, LastCounterExhaustsTheGroup) {
    load(1, ipek);
    // The state just before the end: counter 0x1FF800 and its key in register 20 - 11.
    B ksn = kKsn;
    // Keeps the three fixed bits and sets the five top counter bits. With F8 00 behind them the
    // counter is 0x1FF800, whose ten one bits are already the most allowed.
    ksn[7] = static_cast<uint8_t>((ksn[7] & 0xE0) | 0x1F);
    ksn[8] = 0xF8;
    ksn[9] = 0;
    ASSERT_EQ(iWriteDukptKsn(1, 16, ksn.data()), 0);
    B k = dukptref::key_for(ipek, kKsn, 0x1FF800);
    ASSERT_EQ(iWriteDukptFutureKey(1, 9, 16, k.data()), 0);
    EXPECT_EQ(work(1, DUKPT_KEY_MAC_RESP), up(dukptref::x(k, pedtest::H("00000000FF000000"))));
    // Adding the lowest one bit, 0x800, to 0x1FF800 gives 0x200000, which no longer fits into 21
    // bits, so no further counter exists.
    EXPECT_EQ(iDukptIncreaseKsn(1), ERR_PED_DUKPT_EXHAUSTED);
    uint8_t out[10];
    int len;
    EXPECT_EQ(iReadDukptKsn(1, &len, out), ERR_PED_DUKPT_EXHAUSTED);
    int rc = 0;
    work(1, DUKPT_KEY_PIN, &rc);
    EXPECT_EQ(rc, ERR_PED_DUKPT_EXHAUSTED);
    EXPECT_EQ(iDukptIncreaseKsn(1), ERR_PED_DUKPT_EXHAUSTED);
    // The second header byte keeps the exhausted state on disk as 0x13; an empty group has 0xFF
    // there.
    EXPECT_EQ(record(1, 0).substr(0, 2), std::string("\x01\x13", 2));
}

TEST_F(Dukpt, UseLimitsUnderOneKsn) {
    load(0, ipek);
    int rc = 0;
    EXPECT_FALSE(work(0, DUKPT_KEY_PIN).empty());
    work(0, DUKPT_KEY_PIN, &rc);
    EXPECT_EQ(rc, ERR_PED_DUKPT_LIMIT);
    ASSERT_EQ(iDukptIncreaseKsn(0), 0);
    work(0, DUKPT_KEY_PIN, &rc);
    EXPECT_EQ(rc, 0);

    for (int i = 0; i < 256; ++i) {
        work(0, DUKPT_KEY_DATA_REQ, &rc);
        ASSERT_EQ(rc, 0) << i;
    }
    work(0, DUKPT_KEY_DATA_REQ, &rc);
    EXPECT_EQ(rc, ERR_PED_DUKPT_LIMIT);
    // This kind was not requested before, yet it is refused: it shares its count with DATA_REQ.
    // DATA_RESP below still has its own.
    work(0, DUKPT_KEY_MAC_AS_DATA, &rc);
    EXPECT_EQ(rc, ERR_PED_DUKPT_LIMIT);
    work(0, DUKPT_KEY_DATA_RESP, &rc);
    EXPECT_EQ(rc, 0);
    work(0, 6, &rc);
    EXPECT_EQ(rc, ERR_PED_FORMAT);

    term->ctl("prop set persist.sys.ped.dukpt.pkc 1");
    ASSERT_EQ(iDukptIncreaseKsn(0), 0);
    for (int i = 0; i < 256; ++i) {
        work(0, DUKPT_KEY_PIN, &rc);
        ASSERT_EQ(rc, 0) << i;
    }
    work(0, DUKPT_KEY_PIN, &rc);
    EXPECT_EQ(rc, ERR_PED_DUKPT_LIMIT);
}

TEST_F(Dukpt, SingleLengthKeyAndRefusedLengths) {
    const B ik = pedtest::H("6AC292FAA1315B4D");
    load(2, ik);
    for (int c = 1; c <= 5; ++c) {
        if (c > 1) {
            ASSERT_EQ(iDukptIncreaseKsn(2), 0);
        }
        EXPECT_EQ(work(2, DUKPT_KEY_PIN), up(dukptref::pin_key(dukptref::key_for(ik, kKsn, static_cast<uint32_t>(c)))));
    }
    B k24(24, 0x11), ksn = kKsn;
    EXPECT_EQ(iDukptKeyInit(4, 24, k24.data(), ksn.data()), ERR_PED_KEY_LENGTH);
    EXPECT_NE(ped_log().find("PED WRITE TYPE_TIK[5], ret=-3814"), std::string::npos);
    EXPECT_EQ(iDukptKeyInit(100, 16, k24.data(), ksn.data()), ERR_PED_DUKPT_GROUP);
}

TEST_F(Dukpt, MovedAndDamagedRecordsAreTamper) {
    load(0, ipek);
    std::string f = file(PED_DUKPT_FILE);
    // Register 20's record copied over register 19.
    f.replace(32 + 19 * 48, 48, f.substr(32 + 20 * 48, 48));
    // The copied record still has a valid CRC, so only the group and register numbers stored
    // inside it can show that it was moved.
    pedtest::spit(term->path(PED_DUKPT_FILE), f);
    uint8_t k[16];
    int len;
    EXPECT_EQ(iReadDukptFutureKey(0, 19, &len, k), ERR_PED_STORAGE);
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1, 12}}));
    EXPECT_NE(main_log().find("ERR: iReadDukptFutureKey[future GroupID||KeyID error]: \t\t\t    0 0 20 19"), std::string::npos);

    // 1040 = 32 + 21 * 48 is the start of the block behind the registers. Damage there stops the
    // work key although register 20 itself is intact.
    f[1040 + 5] = static_cast<char>(f[1040 + 5] ^ 0x40);
    pedtest::spit(term->path(PED_DUKPT_FILE), f);
    int rc = 0;
    work(0, DUKPT_KEY_PIN, &rc);
    EXPECT_EQ(rc, ERR_PED_STORAGE);
    EXPECT_EQ(events().back(), std::make_pair(1, 13));
    EXPECT_EQ(iEraseDukptKey(0), 0);
    EXPECT_EQ(iCheckDukptGroup(0), ERR_PED_KEY_EMPTY);
}

// A provisioned terminal has every group empty and intact.
TEST_F(Dukpt, ProvisionedGroupsAreEmpty) {
    // The check of all groups takes an empty group as good, while the check of a single group
    // reports it as ERR_PED_KEY_EMPTY.
    EXPECT_EQ(iCheckAllDukptGroups(), 0);
    EXPECT_EQ(iCheckDukptGroup(7), ERR_PED_KEY_EMPTY);
    uint8_t ksn[10];
    int len;
    EXPECT_EQ(iReadDukptKsn(7, &len, ksn), ERR_PED_KEY_EMPTY);
    EXPECT_EQ(record(7, 0).substr(0, 2), std::string("\x07\xFF", 2));
}

}  // namespace
