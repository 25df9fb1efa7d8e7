// Ring files and circular record files: golden bytes, walks, handles, count fold, side files.
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/fileroller.h"
#include "core/le.h"
#include "core/roller.h"
#include "device/testdir.h"
#include "device/vqfile_testhook.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes rec(int i, size_t size) {
    Bytes b(size);
    for (size_t k = 0; k < size; ++k)
        b[k] = static_cast<uint8_t>(i * 31 + k);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Ring : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        Roller_Init();
        VqTestHook_SkipSync(1);  // behaviour only; the crash test covers the order of writes
    }
    void TearDown() override {
        VqTestHook_SkipSync(0);
        DataDir::TearDown();
    }
    // Every record a walk yields until 255 (at most limit).
    static std::vector<Bytes> walk(int h, bool forward, size_t size, int limit = 10000) {
        std::vector<Bytes> out;
        Bytes b(size);
        for (int i = 0; i < limit; ++i) {
            int r = forward ? Roller_Read_Forward(h, b.data(), static_cast<int>(size))
                            : Roller_Read(h, b.data(), static_cast<int>(size));
            if (r == 255) break;
            EXPECT_EQ(r, 0);
            out.push_back(b);
        }
        return out;
    }
    void write_n(const char *name, int max, int from, int to, size_t size) {
        int h = Roller_Open(name, max);
        ASSERT_GE(h, 0);
        for (int i = from; i <= to; ++i)
            ASSERT_EQ(Roller_Write(h, rec(i, size).data(), static_cast<int>(size)), 0);
        Roller_Close(h);
    }
};

TEST_F(Ring, FiveWritesIntoThreeSlotsGoldenBytesAndWalks) {
    write_n("R.DAT", 3, 1, 5, 80);
    EXPECT_EQ(slurp("R.DAT"), cat({Bytes{0x05, 0x00}, rec(4, 80), rec(5, 80), rec(3, 80)}));
    EXPECT_FALSE(exists("R.DAT.redo"));

    int h = Roller_Open("R.DAT", 3);
    ASSERT_GE(h, 0);
    EXPECT_EQ(Roller_Count(h), 3);
    Roller_Last(h);
    EXPECT_EQ(walk(h, false, 80), (std::vector<Bytes>{rec(5, 80), rec(4, 80), rec(3, 80)}));
    Roller_First(h);
    EXPECT_EQ(walk(h, true, 80), (std::vector<Bytes>{rec(3, 80), rec(4, 80), rec(5, 80)}));
    Roller_Close(h);

    // A walk started by the open: the oldest, then the newest down to the second oldest.
    h = Roller_Open("R.DAT", 3);
    EXPECT_EQ(walk(h, false, 80), (std::vector<Bytes>{rec(3, 80), rec(5, 80), rec(4, 80)}));
    Roller_Close(h);
}

// A slot noted during a newest-first walk reads back its record later, during the walk and after
// its end, without moving the walk; a slot beyond the records held reads nothing.
TEST_F(Ring, ReadSlotReadsANotedSlotAndLeavesTheWalk) {
    write_n("S.DAT", 3, 1, 5, 80);  // slots 0, 1, 2 hold records 4, 5, 3
    int h = Roller_Open("S.DAT", 3);
    ASSERT_GE(h, 0);
    Roller_Last(h);
    std::vector<int> slots;
    std::vector<Bytes> seen;
    Bytes b(80);
    for (;;) {
        const int slot = Roller_GetCurrentIndex(h);
        if (Roller_Read(h, b.data(), 80) != 0) break;
        slots.push_back(slot);
        seen.push_back(b);
        if (seen.size() == 1) {  // mid-walk: the first slot again, then the walk goes on
            ASSERT_EQ(Roller_ReadSlot(h, slot, b.data(), 80), 0);
            EXPECT_EQ(b, rec(5, 80));
        }
    }
    EXPECT_EQ(seen, (std::vector<Bytes>{rec(5, 80), rec(4, 80), rec(3, 80)}));
    for (size_t i = 0; i < slots.size(); ++i) {  // after the walk, newest slot included
        ASSERT_EQ(Roller_ReadSlot(h, slots[i], b.data(), 80), 0) << i;
        EXPECT_EQ(b, seen[i]) << i;
    }
    EXPECT_EQ(Roller_Read(h, b.data(), 80), 255) << "the walk stays ended";
    EXPECT_EQ(Roller_ReadSlot(h, 3, b.data(), 80), 255);
    Roller_Close(h);
    write_n("T.DAT", 3, 1, 1, 80);
    h = Roller_Open("T.DAT", 3);
    EXPECT_EQ(Roller_ReadSlot(h, 1, b.data(), 80), 255) << "a slot never written";
    Roller_Close(h);
}

// The copy-free walk yields what Roller_Read yields, newest first, across read-ahead refills and
// the ring's wrap, then nothing (and keeps ending); a free handle yields nothing.
TEST_F(Ring, ReadViewWalksNewestFirstLikeRead) {
    const struct {
        const char *name;
        int max, written;
        size_t size;
    } kCases[] = {
        {"V1.DAT", 5, 8, 30000},  // wrapped, two records per read-ahead
        {"V2.DAT", 5, 3, 80},     // partly filled
        {"V3.DAT", 4, 4, 80},     // just full
        {"V4.DAT", 3, 0, 80},     // empty
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.written > 0) write_n(c.name, c.max, 1, c.written, c.size);
        const int h = Roller_Open(c.name, c.max);
        ASSERT_GE(h, 0);
        Roller_Last(h);
        std::vector<Bytes> seen;
        while (const void *at = Roller_ReadView(h, static_cast<int>(c.size))) {
            const auto *p = static_cast<const uint8_t *>(at);
            seen.emplace_back(p, p + c.size);
            ASSERT_LE(seen.size(), 100u);
        }
        std::vector<Bytes> want;
        for (int i = c.written; i >= 1 && i > c.written - c.max; --i) want.push_back(rec(i, c.size));
        EXPECT_EQ(seen, want);
        EXPECT_EQ(Roller_ReadView(h, static_cast<int>(c.size)), nullptr) << "the walk stays ended";
        Roller_Close(h);
        EXPECT_EQ(Roller_ReadView(h, static_cast<int>(c.size)), nullptr) << "a free handle";
    }
}

TEST_F(Ring, EmptyOneAndPartialRings) {
    int h = Roller_Open("E.DAT", 3);
    Roller_Last(h);
    EXPECT_EQ(Roller_GetCurrentIndex(h), 0);
    EXPECT_TRUE(walk(h, false, 80).empty());
    ASSERT_EQ(Roller_Write(h, rec(1, 80).data(), 80), 0);
    Roller_Last(h);
    EXPECT_EQ(walk(h, false, 80), std::vector<Bytes>{rec(1, 80)});
    ASSERT_EQ(Roller_Write(h, rec(2, 80).data(), 80), 0);
    Roller_First(h);
    EXPECT_EQ(walk(h, true, 80), (std::vector<Bytes>{rec(1, 80), rec(2, 80)}));
    Roller_Close(h);
    EXPECT_EQ(slurp("E.DAT"), cat({Bytes{2, 0}, rec(1, 80), rec(2, 80)}));
}

TEST_F(Ring, JournalKeepsTwoThousandSlotsAndHandlesRunOut) {
    int h = Roller_Open("F36V2.DAT", 50);
    ASSERT_GE(h, 0);
    EXPECT_EQ(RollerMaxLen[h], 2000);
    Roller_Close(h);

    std::vector<int> hs;
    for (int i = 0; i < ROLLER_HANDLES; ++i) {
        hs.push_back(Roller_Open(("H" + std::to_string(i) + ".DAT").c_str(), 5));
        ASSERT_EQ(hs.back(), i);
    }
    EXPECT_EQ(Roller_Open("X.DAT", 5), -1);
    EXPECT_FALSE(exists("X.DAT"));
    for (int x : hs)
        Roller_Close(x);

    // Free or invalid handles do nothing and report failure.
    uint8_t b[4] = {};
    EXPECT_EQ(Roller_Write(-1, b, 4), -7000);
    EXPECT_EQ(Roller_Write(7, b, 4), -7000);
    EXPECT_EQ(Roller_Read(50, b, 4), 255);
    EXPECT_EQ(Roller_Write_2(3, b, 4, 0), -1);
    EXPECT_EQ(Roller_WriteLen(3), -1);
    EXPECT_EQ(Roller_Open("Z.DAT", 0), -1);
}

TEST_F(Ring, RemoveThenOneWriteLeavesOnlyThatRecord) {
    write_n("R.DAT", 3, 1, 5, 80);
    int h = Roller_Open("R.DAT", 3);
    EXPECT_EQ(Roller_Remove(h), 0);
    EXPECT_EQ(slurp("R.DAT"), (Bytes{0, 0}));
    ASSERT_EQ(Roller_Write(h, rec(9, 80).data(), 80), 0);
    Roller_Last(h);
    EXPECT_EQ(walk(h, false, 80), std::vector<Bytes>{rec(9, 80)});
    Roller_Close(h);

    // Remove_Last: the file keeps its records until the close, then holds what was written since.
    write_n("L.DAT", 3, 1, 4, 80);
    h = Roller_Open("L.DAT", 3);
    Roller_Remove_Last(h);
    EXPECT_EQ(Roller_Count(h), 0);
    EXPECT_EQ(slurp("L.DAT").size(), 2u + 3 * 80);
    ASSERT_EQ(Roller_Write(h, rec(7, 80).data(), 80), 0);
    Roller_Close(h);
    EXPECT_EQ(slurp("L.DAT"), cat({Bytes{1, 0}, rec(7, 80)}));
}

TEST_F(Ring, CountFoldsPastSixteenBits) {
    const size_t size = 4476;
    Bytes file(2 + 2000 * size);
    wr_le16(file.data(), 65534);
    for (int s = 0; s < 2000; ++s)
        memcpy(&file[2 + s * size], rec(s, size).data(), size);
    put("F36V2.DAT", file);
    int h = Roller_Open("F36V2.DAT", 2000);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Roller_Write(h, rec(5000 + i, size).data(), static_cast<int>(size)), 0);
    EXPECT_EQ(Roller_Count(h), 2000);
    Roller_Last(h);
    EXPECT_EQ(Roller_GetCurrentIndex(h), 1536);
    Bytes b(size);
    ASSERT_EQ(Roller_Read(h, b.data(), static_cast<int>(size)), 0);
    EXPECT_EQ(b, rec(5002, size));
    Roller_Close(h);
    Bytes now = slurp("F36V2.DAT");
    ASSERT_EQ(now.size(), file.size());
    EXPECT_EQ(rd_le16(now.data()), 2000 + 65536 % 2000 + 1);  // 65,535, then folded, then one more
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Bytes(&now[2 + (1534 + i) * size], &now[2 + (1535 + i) * size]),
                  rec(5000 + i, size))
            << i;
    EXPECT_EQ(Bytes(&now[2 + 1537 * size], &now[2 + 1538 * size]), rec(1537, size));
}

TEST_F(Ring, HandlesOnOneFileShareTheCount) {
    int a = Roller_Open("S.DAT", 10), b = Roller_Open("S.DAT", 10);
    ASSERT_EQ(Roller_Write(a, rec(1, 16).data(), 16), 0);
    ASSERT_EQ(Roller_Write(b, rec(2, 16).data(), 16), 0);
    ASSERT_EQ(Roller_Write(a, rec(3, 16).data(), 16), 0);
    EXPECT_EQ(Roller_Count(b), 3);
    Roller_Close(a);  // must not store a stale count
    Roller_Close(b);
    EXPECT_EQ(slurp("S.DAT"), cat({Bytes{3, 0}, rec(1, 16), rec(2, 16), rec(3, 16)}));
}

TEST_F(Ring, RewritesInPlaceAndSideFileReplay) {
    write_n("U.DAT", 3, 1, 3, 8);
    int h = Roller_Open("U.DAT", 3);
    Roller_First(h);
    Bytes b(8);
    ASSERT_EQ(Roller_Read_NoInc(h, b.data(), 8), 0);
    Roller_IncIndex_Plus(h);
    ASSERT_EQ(Roller_Update_row(h, rec(20, 8).data(), 8), 0);
    ASSERT_EQ(Roller_Write_2(h, rec(30, 8).data(), 8, 0), 0);
    Roller_Close(h);
    EXPECT_EQ(slurp("U.DAT"), cat({Bytes{3, 0}, rec(1, 8), rec(20, 8), rec(30, 8)}));
    EXPECT_FALSE(exists("U.DAT.redo"));

    // A complete side file left by a stop is replayed by the next open; a torn one is dropped.
    Bytes redo = {'V', 'Q', 'R', 'D', 1, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0};
    Bytes r9 = rec(9, 8);
    redo.insert(redo.end(), r9.begin(), r9.end());
    Bytes torn = redo;
    uint32_t crc = 0;
    {
        // zlib CRC-32 of the body, computed bit by bit here
        crc = 0xFFFFFFFFu;
        for (uint8_t c : redo) {
            crc ^= c;
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        crc ^= 0xFFFFFFFFu;
    }
    uint8_t c4[4];
    wr_le32(c4, crc);
    redo.insert(redo.end(), c4, c4 + 4);
    put("U.DAT.redo", torn);
    h = Roller_Open("U.DAT", 3);
    Roller_Close(h);
    EXPECT_FALSE(exists("U.DAT.redo"));
    EXPECT_EQ(slurp("U.DAT"), cat({Bytes{3, 0}, rec(1, 8), rec(20, 8), rec(30, 8)}));
    put("U.DAT.redo", redo);
    h = Roller_Open("U.DAT", 3);
    Roller_Close(h);
    EXPECT_FALSE(exists("U.DAT.redo"));
    EXPECT_EQ(slurp("U.DAT"), cat({Bytes{3, 0}, rec(9, 8), rec(20, 8), rec(30, 8)}));
}

TEST_F(Ring, RewritesDuringAWalkAreSeen) {
    // Records large enough and many enough that a walk reads ahead in windows.
    write_n("W.DAT", 100, 1, 60, 1000);
    int a = Roller_Open("W.DAT", 100), b = Roller_Open("W.DAT", 100);
    Roller_Last(a);
    Bytes r(1000);
    ASSERT_EQ(Roller_Read(a, r.data(), 1000), 0);
    EXPECT_EQ(r, rec(60, 1000));
    // Record 59 is rewritten through the walking handle, record 58 through another one.
    ASSERT_EQ(Roller_Update_row(a, rec(159, 1000).data(), 1000), 0);
    Roller_First(b);
    for (int i = 0; i < 57; ++i)
        Roller_IncIndex_Plus(b);
    ASSERT_EQ(Roller_Update_row(b, rec(158, 1000).data(), 1000), 0);
    ASSERT_EQ(Roller_Read(a, r.data(), 1000), 0);
    EXPECT_EQ(r, rec(159, 1000));
    ASSERT_EQ(Roller_Read(a, r.data(), 1000), 0);
    EXPECT_EQ(r, rec(158, 1000));
    EXPECT_EQ(walk(a, false, 1000).size(), 57u);
    Roller_Close(a);
    Roller_Close(b);
}

TEST_F(Ring, ThreadsShareTheTableSafely) {
    // The cash-register listener opens rings while the main thread appends to the journal.
    std::thread lister([] {
        for (int i = 0; i < 200; ++i) {
            int h = Roller_Open("T.DAT", 50);
            Roller_Last(h);
            Bytes b(32);
            while (Roller_Read(h, b.data(), 32) == 0) {
            }
            Roller_Close(h);
        }
    });
    int h = Roller_Open("T.DAT", 50);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Roller_Write(h, rec(i, 32).data(), 32), 0);
    Roller_Close(h);
    lister.join();
    Bytes f = slurp("T.DAT");
    EXPECT_EQ(rd_le16(f.data()), 100);
    for (int i = 0; i < ROLLER_HANDLES; ++i)
        EXPECT_EQ(RollerHandles[i], -1);
}

TEST_F(Ring, ShiftAndChargeRecordsThroughTheRecordManager) {
    ShiftRecord s;
    EXPECT_EQ(fileMng_ReadLastShiftMng(&s), 0);
    EXPECT_EQ(fileMng_UpdateShiftMng(&s), -1);  // nothing to rewrite yet
    for (int i = 1; i <= 3; ++i) {
        memset(&s, 0, sizeof s);
        wr_le16(s.counter, static_cast<uint16_t>(i));
        ASSERT_EQ(fileMng_AddShiftMng(&s), 0);
    }
    wr_le16(s.state, 2);
    ASSERT_EQ(fileMng_UpdateShiftMng(&s), 0);
    ShiftRecord last;
    ASSERT_EQ(fileMng_ReadLastShiftMng(&last), 1);
    EXPECT_EQ(rd_le16(last.counter), 3);
    EXPECT_EQ(rd_le16(last.state), 2);
    EXPECT_STREQ(last.hdr.tag, "SVER_1");
    EXPECT_EQ(slurp("F31.DAT").size(), 2u + 3 * sizeof(ShiftRecord));

    char id[50] = "123";
    EXPECT_EQ(fileMng_UpdateLastChargeId(id, sizeof id), 1);
    EXPECT_EQ(slurp("F23.DAT").size(), 52u);
    char unsent[1000] = "1=2=3";
    char back[1200];
    EXPECT_EQ(fileMng_ReadLastNotSendedChargeId(back, sizeof back), 0);
    EXPECT_EQ(fileMng_UpdateLastNotSendedChargeId(unsent, sizeof unsent), 1);
    EXPECT_EQ(fileMng_ReadLastNotSendedChargeId(back, sizeof back), 1);
    EXPECT_STREQ(back, "1=2=3");
    EXPECT_EQ(fileMng_RemoveLastNotSendedChargeId(), 0);
    EXPECT_EQ(fileMng_RemoveLastNotSendedChargeId(), -1);
}

// F23.DAT and F24.DAT hold one record: every update replaces it, so the reader sees the latest
// and the file never grows. A record longer than the slot is refused and the old one stays.
TEST_F(Ring, SingleRecordFilesKeepTheLatestUpdate) {
    struct Case {
        const char *name;
        size_t record;
        int (*update)(const void *, int);
    } cases[] = {{"F23.DAT", 50, fileMng_UpdateLastChargeId},
                 {"F24.DAT", 1000, fileMng_UpdateLastNotSendedChargeId}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *text : {"first-list", "second-list"}) {
            std::vector<char> r(c.record, 0);
            strcpy(r.data(), text);
            ASSERT_EQ(c.update(r.data(), static_cast<int>(r.size())), 1);
        }
        Bytes want(2 + c.record, 0);
        wr_le16(want.data(), 1);
        memcpy(&want[2], "second-list", 11);
        EXPECT_EQ(slurp(c.name), want);
        // A short record is zero-filled to the slot; a long one is refused.
        EXPECT_EQ(c.update("x", 2), 1);
        Bytes shorter(2 + c.record, 0);
        wr_le16(shorter.data(), 1);
        shorter[2] = 'x';
        EXPECT_EQ(slurp(c.name), shorter);
        std::vector<char> longer(c.record + 1, 'y');
        EXPECT_EQ(c.update(longer.data(), static_cast<int>(longer.size())), 0);
        EXPECT_EQ(slurp(c.name), shorter);
    }
    char back[1000];
    char second[1000] = "second-list";
    ASSERT_EQ(fileMng_UpdateLastNotSendedChargeId(second, sizeof second), 1);
    ASSERT_EQ(fileMng_ReadLastNotSendedChargeId(back, sizeof back), 1);
    EXPECT_STREQ(back, "second-list");
}

// ---- circular record files ----

using Circ = merchtest::DataDir;

Bytes le_header(uint32_t cap, uint32_t size, uint32_t next) {
    Bytes b(12);
    wr_le32(&b[0], cap);
    wr_le32(&b[4], size);
    wr_le32(&b[8], next);
    return b;
}

TEST_F(Circ, FourAppendsIntoThreeSlotsGoldenBytes) {
    FileRollerHeader hd{3, 92, 0};
    ASSERT_EQ(FileRoller_Create("Q.DAT", &hd), 0);
    EXPECT_EQ(slurp("Q.DAT"), le_header(3, 92, 12));
    Bytes r(92);
    EXPECT_EQ(FileRoller_ReadRecord("Q.DAT", 1, r.data(), 92), FR_NO_RECORD);  // header only
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(FileRoller_Append("Q.DAT", rec(i, 92).data(), 92), 0);
    EXPECT_EQ(slurp("Q.DAT"), cat({le_header(3, 92, 288), rec(1, 92), rec(2, 92), rec(3, 92)}));
    ASSERT_EQ(FileRoller_Append("Q.DAT", rec(4, 92).data(), 92), 0);
    EXPECT_EQ(slurp("Q.DAT"), cat({le_header(3, 92, 104), rec(4, 92), rec(2, 92), rec(3, 92)}));
    EXPECT_FALSE(exists("Q.DAT.redo"));

    int count = -1;
    ASSERT_EQ(FileRoller_GetRecordsCount("Q.DAT", &count), 0);
    EXPECT_EQ(count, 3);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(FileRoller_ReadRecord("Q.DAT", static_cast<uint32_t>(n), r.data(), 92), 0);
        EXPECT_EQ(r, rec(n + 1, 92)) << n;
    }
    EXPECT_EQ(FileRoller_ReadRecord("Q.DAT", 0, r.data(), 92), FR_RECORD_ZERO);
    EXPECT_EQ(FileRoller_ReadRecord("Q.DAT", 4, r.data(), 92), FR_NO_RECORD);
    EXPECT_EQ(FileRoller_ReadRecord("NONE.DAT", 1, r.data(), 92), FR_MISSING);

    ASSERT_EQ(FileRoller_UpdateRecord("Q.DAT", 3, rec(44, 92).data(), 92), 0);
    ASSERT_EQ(FileRoller_ReadRecord("Q.DAT", 3, r.data(), 92), 0);
    EXPECT_EQ(r, rec(44, 92));
    EXPECT_EQ(slurp("Q.DAT"), cat({le_header(3, 92, 104), rec(44, 92), rec(2, 92), rec(3, 92)}));

    Bytes before = slurp("Q.DAT");
    EXPECT_EQ(FileRoller_Create("Q.DAT", &hd), FR_EXISTS);
    EXPECT_EQ(slurp("Q.DAT"), before);
}

TEST_F(Circ, OlderRecordsBeforeTheWriteOffset) {
    FileRollerHeader hd{4, 92, 0};
    ASSERT_EQ(FileRoller_Create("W.DAT", &hd), 0);
    for (int i = 1; i <= 6; ++i)
        ASSERT_EQ(FileRoller_Append("W.DAT", rec(i, 92).data(), 92), 0);
    // slots: r5 r6 r3 r4, next write offset at slot 2
    Bytes r(92);
    for (int n = 1; n <= 4; ++n) {
        ASSERT_EQ(FileRoller_ReadRecord("W.DAT", static_cast<uint32_t>(n), r.data(), 92), 0);
        EXPECT_EQ(r, rec(n + 2, 92)) << n;
    }
}

// The QR lists as their users hold them: one QrRecord (92 bytes) per call, whatever record size
// the header of the file on the terminal claims. A header that disagrees makes the file damaged:
// every call refuses it, copies nothing into or out of the caller's record, leaves the file as it
// is (and under ASan no byte outside the 92 is touched).
TEST_F(Circ, HeaderRecordSizeMustMatchTheCallers) {
    const uint32_t kExpected = sizeof(QrRecord);
    const uint32_t sizes[] = {0, kExpected - 1, kExpected, kExpected + 1, 4096, 0x80000000u};
    for (const char *name : {FN_QRLIST_LOCAL, FN_QRLIST_SENT}) {
        for (uint32_t size : sizes) {
            SCOPED_TRACE(std::string(name) + " header record size " + std::to_string(size));
            // Three slots, two records held, each as long as the header says (at most 4,096).
            size_t body = size > 0 && size <= 4096 ? size : kExpected;
            Bytes file = cat({le_header(3, size, static_cast<uint32_t>(12 + 2 * body)),
                              rec(1, body), rec(2, body)});
            put(name, file);
            bool good = size == kExpected;
            QrRecord mine;
            memset(&mine, 0xA5, sizeof mine);
            Bytes sentinel(sizeof mine, 0xA5);
            int want = good ? 0 : FR_SHORT_READ;
            EXPECT_EQ(FileRoller_ReadRecord(name, 1, &mine, kExpected), want);
            Bytes got(reinterpret_cast<uint8_t *>(&mine),
                      reinterpret_cast<uint8_t *>(&mine) + sizeof mine);
            EXPECT_EQ(got, good ? rec(1, kExpected) : sentinel);
            if (!good) {
                EXPECT_EQ(FileRoller_UpdateRecord(name, 1, &mine, kExpected), FR_SHORT_READ);
                EXPECT_EQ(FileRoller_Append(name, &mine, kExpected), FR_SHORT_READ);
                EXPECT_EQ(slurp(name), file);
                EXPECT_FALSE(exists(std::string(name) + ".redo"));
            } else {
                EXPECT_EQ(FileRoller_Append(name, &mine, kExpected), 0);
                int count = 0;
                EXPECT_EQ(FileRoller_GetRecordsCount(name, &count), 0);
                EXPECT_EQ(count, 3);
            }
            std::remove(name);
        }
    }
}

TEST_F(Circ, InitFilesUsesTheConfiguredCapacity) {
    QrListCapacity = 0;
    EXPECT_EQ(FileRoller_InitFiles(), 0);
    EXPECT_EQ(slurp("F27.DAT"), le_header(100, 92, 12));
    EXPECT_EQ(slurp("F28.DAT"), le_header(100, 92, 12));
    EXPECT_EQ(FileRoller_InitFiles(), FR_EXISTS);
    std::remove("F28.DAT");
    QrListCapacity = 7;
    EXPECT_EQ(FileRoller_InitFiles(), 0);
    EXPECT_EQ(slurp("F28.DAT"), le_header(7, 92, 12));
    QrListCapacity = 0;
}

}  // namespace
