// Journal writers: tag, ring maxima, results.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "core/le.h"
#include "core/roller.h"
#include "device/testdir.h"
#include "device/vqfile_testhook.h"
#include "mhost/journal_log.h"

namespace {

class Journal : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        VqTestHook_SkipSync(1);  // behaviour only
    }
    void TearDown() override {
        VqTestHook_SkipSync(0);
        DataDir::TearDown();
    }
};

TEST_F(Journal, AppendsStampedRecordsToBothRings) {
    Roller_Init();
    static TransactionRecord t;
    memset(&t, 0x33, sizeof t);
    EXPECT_EQ(ISO_CreateLog(&t), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t.raw)), "SVER_2");
    auto f = slurp("F36V2.DAT");
    ASSERT_EQ(f.size(), 2u + TRN_RECORD_SIZE);
    EXPECT_EQ(rd_le16(f.data()), 1);
    EXPECT_EQ(0, memcmp(&f[2], t.raw, TRN_RECORD_SIZE));

    static ChargeWalletRecord w;
    memset(&w, 0x44, sizeof w);
    for (int i = 0; i < 201; ++i) {
        w.raw[100] = static_cast<uint8_t>(i);
        ASSERT_EQ(ISO_CreateChargeWalletLog(&w), 0);
    }
    f = slurp("F25V2.DAT");
    ASSERT_EQ(f.size(), 2u + 200 * CW_RECORD_SIZE);  // a ring of 200
    EXPECT_EQ(rd_le16(f.data()), 201);
    EXPECT_EQ(f[2 + 100], 200);  // the 201st record took the oldest slot
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&f[2])), "SVER_2");
}

TEST_F(Journal, RingThatCannotBeOpenedGivesMinusTen) {
    Roller_Init();
    std::filesystem::create_directory("F36V2.DAT");
    static TransactionRecord t;
    EXPECT_EQ(ISO_CreateLog(&t), -10);
    std::vector<int> hs;
    for (int i = 0; i < ROLLER_HANDLES; ++i)
        hs.push_back(Roller_Open(("H" + std::to_string(i)).c_str(), 2));
    static ChargeWalletRecord w;
    EXPECT_EQ(ISO_CreateChargeWalletLog(&w), -10);
    EXPECT_FALSE(exists("F25V2.DAT"));
    for (int h : hs)
        Roller_Close(h);
}

// A full journal: the 2,001st record takes slot 0 and is the first of a newest-first walk.
TEST_F(Journal, TwoThousandAndOneAppendsWrapTheJournal) {
    Roller_Init();
    static TransactionRecord t;
    for (int i = 1; i <= 2001; ++i) {
        memset(&t, 0, sizeof t);
        snprintf(t.f.stan, sizeof t.f.stan, "%06d", i);
        ASSERT_EQ(ISO_CreateLog(&t), 0) << i;
    }
    auto f = slurp("F36V2.DAT");
    ASSERT_EQ(f.size(), 8952002u);
    EXPECT_EQ(rd_le16(f.data()), 2001);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&f[2 + TRN_OFF_STAN])), "002001");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&f[2 + TRN_RECORD_SIZE + TRN_OFF_STAN])), "000002");
    for (size_t slot = 0; slot < 2000; ++slot)
        ASSERT_EQ(std::string(reinterpret_cast<char *>(&f[2 + slot * TRN_RECORD_SIZE])), "SVER_2") << slot;

    int h = Roller_Open(FN_JOURNAL, JOURNAL_MAX);
    ASSERT_GE(h, 0);
    Roller_Last(h);
    static TransactionRecord r;
    ASSERT_EQ(Roller_Read(h, &r, sizeof r), 0);
    EXPECT_STREQ(r.f.stan, "002001");
    ASSERT_EQ(Roller_Read(h, &r, sizeof r), 0);
    EXPECT_STREQ(r.f.stan, "002000");
    Roller_Close(h);
}

TEST_F(Journal, WalletRingThatCannotBeOpenedWritesNothing) {
    Roller_Init();
    std::filesystem::create_directory("F25V2.DAT");
    static ChargeWalletRecord w;
    EXPECT_EQ(ISO_CreateChargeWalletLog(&w), -10);
    EXPECT_TRUE(std::filesystem::is_directory("F25V2.DAT"));
    EXPECT_TRUE(std::filesystem::is_empty("F25V2.DAT"));
}

}  // namespace
