// Start-up migrations of the former layouts, against hand-made fixtures.
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/le.h"
#include "core/migrate.h"
#include "core/roller.h"
#include "device/testdir.h"
#include "mhost/reversal.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes filled(size_t n, int seed) {
    Bytes b(n);
    for (size_t k = 0; k < n; ++k)
        b[k] = static_cast<uint8_t>(seed * 11 + k * 3 + 1);
    return b;
}

Bytes tagged(Bytes b, const char *tag) {
    memcpy(b.data(), tag, 7);
    return b;
}

class Migrate : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        Roller_Init();
    }
    // The reversals in the store: the listed ones in slot order, then the pending one.
    static std::vector<ReversalRecord> stored() {
        std::vector<ReversalRecord> out;
        int n = REV_GetFileRecordCount();
        int fd = n > 0 ? REV_Open_New() : -1;
        for (int i = 0; i < n; ++i) {
            ReversalRecord r;
            if (REV_Read(fd, i, &r) == 0) out.push_back(r);
        }
        if (fd >= 0) REV_Close_New(fd);
        Bytes pending = slurp(REV_PENDING_FILE);
        if (pending.size() == sizeof(ReversalRecord)) {
            ReversalRecord r;
            memcpy(r.raw, pending.data(), sizeof r.raw);
            out.push_back(r);
        }
        return out;
    }
    static std::vector<std::string> files() {
        std::vector<std::string> out;
        for (auto &e : std::filesystem::directory_iterator("."))
            if (e.is_regular_file()) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Migrate, WrappedJournalBecomesTheGoldenFile) {
    put("F36.DAT", slurp(std::string(CORE_TEST_DIR) + "/golden/core3_F36.DAT"));
    EXPECT_EQ(FileMng_BackwardCompatibility_TransactionInfo(), 0);
    EXPECT_FALSE(exists("F36.DAT"));
    EXPECT_EQ(slurp("F36V2.DAT"), slurp(std::string(CORE_TEST_DIR) + "/golden/core3_F36V2.DAT"));
    EXPECT_EQ(files(), std::vector<std::string>{"F36V2.DAT"});
    EXPECT_EQ(FileMng_BackwardCompatibility_TransactionInfo(), -1);
}

TEST_F(Migrate, NothingToDoCreatesNothing) {
    backwardCompatibility();
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(stored().empty());
}

TEST_F(Migrate, JournalOfTheNewLayoutIsDroppedAndV2Untouched) {
    Bytes v2(2 + 4476, 0x5A);
    wr_le16(v2.data(), 1);
    put("F36V2.DAT", v2);
    Bytes old(2 + 2 * 4428);
    wr_le16(old.data(), 2);
    memcpy(&old[2], "SVER_2", 7);
    put("F36.DAT", old);
    EXPECT_EQ(FileMng_BackwardCompatibility_TransactionInfo(), 0);
    EXPECT_FALSE(exists("F36.DAT"));
    EXPECT_EQ(slurp("F36V2.DAT"), v2);
}

TEST_F(Migrate, ChargeWalletBytesMove) {
    Bytes rec = tagged(filled(1472, 1), "SVER_1");
    Bytes old{1, 0};
    old.insert(old.end(), rec.begin(), rec.end());
    put("F25.DAT", old);
    EXPECT_EQ(FileMng_BackwardCompatibility_ChargeWalletTransactionInfo(), 0);
    EXPECT_FALSE(exists("F25.DAT"));
    Bytes f = slurp("F25V2.DAT");
    ASSERT_EQ(f.size(), 2u + 1476);
    EXPECT_EQ(rd_le16(f.data()), 1);
    const uint8_t *n = &f[2];
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(n)), "SVER_2");
    EXPECT_EQ(n[20], 0);
    for (int k : {20, 500, 1405}) EXPECT_EQ(n[k + 1], rec[static_cast<size_t>(k)]) << k;
    EXPECT_EQ(n[1408], rec[1406]);
    EXPECT_EQ(n[1409], rec[1407]);
    EXPECT_EQ(n[1407], 0);
    EXPECT_EQ(n[1410], 0);
    EXPECT_EQ(n[1411], 0);
    for (int k : {1408, 1440, 1471}) EXPECT_EQ(n[k + 4], rec[static_cast<size_t>(k)]) << k;
}

TEST_F(Migrate, PaymentServicesGainAZeroByte74) {
    Bytes a = tagged(filled(76, 2), "SVER_1"), b = tagged(filled(76, 3), "SVER_1");
    Bytes old = a;
    old.insert(old.end(), b.begin(), b.end());
    put("F9.DAT", old);
    FileMng_BackwardCompatibility_PaymentService();
    EXPECT_FALSE(exists("F9.DAT"));
    PaymentServiceRecord t[PAYSERVICE_CAP];
    int count = 0;
    ASSERT_EQ(fileMng_ReadPaymentService(t, &count, PAYSERVICE_CAP), 1);
    ASSERT_EQ(count, 2);
    const Bytes *src[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        auto *n = reinterpret_cast<const uint8_t *>(&t[i]);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(n)), "SVER_2");
        EXPECT_EQ(Bytes(n + 20, n + 66), Bytes(src[i]->begin() + 20, src[i]->begin() + 66));
        EXPECT_EQ(Bytes(n + 68, n + 74), Bytes(src[i]->begin() + 68, src[i]->begin() + 74));
        EXPECT_EQ(n[74], 0);
    }
}

TEST_F(Migrate, ReversalListHandsOverOnlySlotsInUse) {
    Bytes used = tagged(filled(1266, 4), "SVER_1"), cleared = tagged(filled(1266, 5), "SVER_1");
    used[20] = 'B';
    cleared[20] = 0;
    Bytes f34{2, 0};
    f34.insert(f34.end(), cleared.begin(), cleared.end());
    f34.insert(f34.end(), used.begin(), used.end());
    put("F34.DAT", f34);
    FileMng_BackwardCompatibility_Reversal(0);
    auto kept = stored();
    ASSERT_EQ(kept.size(), 1u);
    const uint8_t *r = kept[0].raw;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r)), "SVER_2");
    EXPECT_EQ(r[20], 0);  // pending: marked in use only once it holds a list slot
    EXPECT_EQ(r[21], used[21]);
    EXPECT_EQ(Bytes(r + 22, r + 27), Bytes(5, 0));
    EXPECT_EQ(r[27], used[22]);
    EXPECT_EQ(r[1268], used[1263]);
    EXPECT_EQ(r[1269], 0);
    EXPECT_EQ(r[1270], used[1264]);
    EXPECT_EQ(r[1271], used[1265]);
    EXPECT_FALSE(exists("F34.DAT"));
}

TEST_F(Migrate, FailedReversalHandOverKeepsTheOldFile) {
    Bytes a = tagged(filled(1266, 6), "SVER_1"), b = tagged(filled(1266, 7), "SVER_1");
    Bytes f33 = a;
    f33.insert(f33.end(), b.begin(), b.end());
    put("F33.DAT", f33);
    // A directory in place of the list makes the second hand-over fail.
    std::filesystem::create_directory(REV_LIST_FILE);
    FileMng_BackwardCompatibility_Reversal(1);
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(slurp("F33.DAT"), f33);  // retried at the next start
    std::filesystem::remove(REV_LIST_FILE);
    FileMng_BackwardCompatibility_Reversal(1);
    EXPECT_EQ(stored().size(), 2u);  // the record handed over twice is kept once
    EXPECT_FALSE(exists("F33.DAT"));

    put("F33.DAT", Bytes{1, 2});  // too short: stays
    FileMng_BackwardCompatibility_Reversal(1);
    EXPECT_EQ(slurp("F33.DAT"), (Bytes{1, 2}));
}

// The whole start-up migration over a terminal of the former layout that stopped with a reversal
// pending and one listed: both reach the reversal store before F33.DAT and F34.DAT go, and when
// the store cannot take them the old files stay for the next start.
TEST_F(Migrate, StartUpKeepsPendingReversals) {
    Bytes pending = tagged(filled(1266, 8), "SVER_1"), listed = tagged(filled(1266, 9), "SVER_1");
    listed[20] = 'B';
    Bytes f34{1, 0};
    f34.insert(f34.end(), listed.begin(), listed.end());
    for (bool store_works : {false, true}) {
        SCOPED_TRACE(store_works ? "store works" : "store fails");
        put("F33.DAT", pending);
        put("F34.DAT", f34);
        // Folders in place of the store's two files make every hand-over fail.
        if (!store_works) {
            std::filesystem::create_directory(REV_LIST_FILE);
            std::filesystem::create_directories(std::string(REV_PENDING_FILE) + "/x");
        }
        backwardCompatibility();
        if (!store_works) {
            EXPECT_EQ(slurp("F33.DAT"), pending);
            EXPECT_EQ(slurp("F34.DAT"), f34);
            std::filesystem::remove(REV_LIST_FILE);
            std::filesystem::remove_all(REV_PENDING_FILE);
            continue;
        }
        EXPECT_FALSE(exists("F33.DAT"));
        EXPECT_FALSE(exists("F34.DAT"));
        auto kept = stored();
        ASSERT_EQ(kept.size(), 2u);
        // Each old record (bytes 21 on, shifted by the five bytes the new layout inserts at 22)
        // is in the store: the pending one and the listed one.
        int found = 0;
        for (const Bytes *old : {&pending, &listed})
            for (const auto &r : kept)
                if (r.raw[21] == (*old)[21] && r.raw[27] == (*old)[22] && r.raw[1268] == (*old)[1263])
                    ++found;
        EXPECT_EQ(found, 2);
    }
}

TEST_F(Migrate, FailedJournalConversionKeepsTheOldJournal) {
    // A short last record: the conversion stops, the old journal stays, no new file is left.
    Bytes old = slurp(std::string(CORE_TEST_DIR) + "/golden/core3_F36.DAT");
    put("F36.DAT", old);
    // A directory in place of the ".new" file makes the build fail.
    std::filesystem::create_directory("F36V2.DAT.new");
    std::filesystem::create_directory("F36V2.DAT.new/x");
    EXPECT_EQ(FileMng_BackwardCompatibility_TransactionInfo(), -2);
    EXPECT_EQ(slurp("F36.DAT"), old);
    EXPECT_FALSE(exists("F36V2.DAT"));
}

}  // namespace
