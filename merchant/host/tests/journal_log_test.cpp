// Journal writers: tag, ring maxima, results.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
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

// The restart rule asks the journal whether a transaction finished: by trace number and the
// switch's reference as the advice holds it (field 37 as received) against the journal (37
// trimmed and padded with zeros to 12; empty without one). Blanks and leading zeros do not count,
// so a reference of zeros or none at all matches the journal's record of it.
TEST_F(Journal, HoldsMatchesTraceAndReferenceWhateverItsZeros) {
    struct Row {
        std::vector<std::pair<const char *, const char *>> journal;  // trace, reference; oldest first
        const char *trace;
        const char *rrn;
        int held;
    } rows[] = {
        {{{"000123", "000000000001"}}, "000123", "000000000001", 1},
        {{{"000123", "000000000001"}}, "000123", "1", 1},
        {{{"000123", "000000000001"}}, "000124", "000000000001", 0},
        {{{"000123", "000000000001"}}, "000123", "000000000002", 0},
        {{{"000123", "000000000000"}}, "000123", "000000000000", 1},  // all zeros, journalled as such
        {{{"000123", ""}}, "000123", "", 1},                          // none sent, journalled empty
        {{{"000123", ""}}, "000123", "000000000000", 1},
        {{{"000123", "000000000000"}}, "000123", "", 1},
        {{{"000123", "000000000000"}}, "000124", "000000000000", 0},
        {{{"000123", ""}}, "000123", "000000000001", 0},
        {{{"000123", "000000000001"}}, "000123", "", 0},
        {{{"000123", "000000000001"}, {"000200", "000000000000"}, {"000123", ""}}, "000123", "", 1},
        {{{"000123", ""}, {"000200", "000000000005"}, {"000201", "000000000006"}}, "000123", "000000000000", 1},
        {{}, "000123", "", 0},
        {{{"000123", ""}}, "00012", "", 0},  // not a whole trace number
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.trace) + " \"" + row.rrn + "\"");
        std::filesystem::remove("F36V2.DAT");
        Roller_Init();
        for (auto [trace, rrn] : row.journal) {
            static TransactionRecord t;
            memset(&t, 0, sizeof t);
            memcpy(t.f.stan, trace, 6);
            memcpy(t.f.rrn, rrn, strlen(rrn));
            ASSERT_EQ(ISO_CreateLog(&t), 0);
        }
        EXPECT_EQ(ISO_LogHolds(row.trace, row.rrn), row.held);
    }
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

// ---- a writer stopped after each of its file calls ----


using Bytes = std::vector<uint8_t>;

// A record of the given size whose bytes all depend on i, tagged as the writers tag it.
Bytes record(int i, size_t size) {
    Bytes b(size);
    for (size_t k = 0; k < size; ++k) b[k] = static_cast<uint8_t>(i * 41 + k * 13);
    memcpy(b.data(), "SVER_2", 7);
    return b;
}

// A ring file holding records first..last (oldest first, wrapped at `max`) with the given count.
Bytes ring_of(int first, int last, int max, size_t size) {
    int count = last - first + 1;
    Bytes f(2 + static_cast<size_t>(count < max ? count : max) * size);
    wr_le16(f.data(), static_cast<uint16_t>(last));
    for (int i = first; i <= last; ++i) {
        Bytes r = record(i, size);
        memcpy(&f[2 + static_cast<size_t>((i - 1) % max) * size], r.data(), size);
    }
    return f;
}

// What a reader sees once the ring is opened again: the stored count, the number of records held
// and the newest records of a newest-first walk (the append changes no other slot).
constexpr size_t kNewest = 3;
struct Seen {
    int count = -1;
    int held = 0;
    std::vector<Bytes> newest;
    bool operator==(const Seen &) const = default;
};

Seen seen(const char *name, int max, size_t size) {
    Seen s;
    Roller_Init();
    int h = Roller_Open(name, max);
    if (h < 0) return s;
    s.held = Roller_Count(h);
    Roller_Last(h);
    Bytes r(size);
    while (s.newest.size() < kNewest && Roller_Read(h, r.data(), static_cast<int>(size)) == 0) s.newest.push_back(r);
    Roller_Close(h);
    uint8_t count[2];
    if (FILE *f = fopen(name, "rb")) {
        if (fread(count, 1, 2, f) == 2) s.count = rd_le16(count);
        fclose(f);
    }
    return s;
}

// The expected view of a ring holding records first..last.
Seen view(int first, int last, int max, size_t size) {
    Seen s;
    s.count = last;
    s.held = last - first + 1 < max ? last - first + 1 : max;
    for (int i = last; i >= first && s.newest.size() < kNewest; --i) s.newest.push_back(record(i, size));
    return s;
}

// Each writer appends record `next` to a ring of records first..last, stopped (SIGKILL) right
// after its k-th file call for k = 1, 2, ... until a run completes. After every stop the ring,
// opened again, shows the old records or the old ones plus the new one, and no side file stays.
TEST_F(Journal, WriterStoppedAtEveryStepLeavesTheOldOrTheNewJournal) {
    struct Case {
        const char *name;
        const char *file;
        int max;
        size_t size;
        int first, last;  // the records held before the append (none when last is 0)
        std::function<int(const Bytes &)> write;
    } cases[] = {
        {"journal, free slot", FN_JOURNAL, JOURNAL_MAX, TRN_RECORD_SIZE, 1, 2,
         [](const Bytes &b) {
             static TransactionRecord t;
             memcpy(t.raw, b.data(), sizeof t.raw);
             return ISO_CreateLog(&t);
         }},
        {"journal, new file", FN_JOURNAL, JOURNAL_MAX, TRN_RECORD_SIZE, 1, 0,
         [](const Bytes &b) {
             static TransactionRecord t;
             memcpy(t.raw, b.data(), sizeof t.raw);
             return ISO_CreateLog(&t);
         }},
        {"journal, full: the oldest slot is overwritten", FN_JOURNAL, JOURNAL_MAX, TRN_RECORD_SIZE, 2, 2001,
         [](const Bytes &b) {
             static TransactionRecord t;
             memcpy(t.raw, b.data(), sizeof t.raw);
             return ISO_CreateLog(&t);
         }},
        {"wallet journal, full", FN_CW_JOURNAL, CW_JOURNAL_MAX, CW_RECORD_SIZE, 1, 200,
         [](const Bytes &b) {
             static ChargeWalletRecord w;
             memcpy(w.raw, b.data(), sizeof w.raw);
             return ISO_CreateChargeWalletLog(&w);
         }},
        {"wallet journal, free slot", FN_CW_JOURNAL, CW_JOURNAL_MAX, CW_RECORD_SIZE, 1, 5,
         [](const Bytes &b) {
             static ChargeWalletRecord w;
             memcpy(w.raw, b.data(), sizeof w.raw);
             return ISO_CreateChargeWalletLog(&w);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int next = c.last + 1;
        const Bytes before = c.last > 0 ? ring_of(c.first, c.last, c.max, c.size) : Bytes{};
        const Seen old_view = c.last > 0 ? view(c.first, c.last, c.max, c.size) : Seen{};
        const Seen new_view = view(c.last > 0 ? c.first + (next - c.first >= c.max) : 1, next, c.max, c.size);
        Bytes untagged = record(next, c.size);
        memset(untagged.data(), 0, 7);  // the writer adds the tag
        int saw_old = 0, saw_new = 0;
        for (unsigned k = 1;; ++k) {
            ASSERT_LT(k, 100u) << "the append never completed";
            std::filesystem::remove(c.file);
            std::filesystem::remove(std::string(c.file) + ".redo");
            if (c.last > 0) put(c.file, before);
            Roller_Init();
            pid_t pid = fork();
            if (pid == 0) {
                VqTestHook_KillAfter(k);
                int r = c.write(untagged);
                VqTestHook_KillAfter(0);
                _exit(r == 0 ? 0 : 3);
            }
            int st = 0;
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            bool done = WIFEXITED(st) && WEXITSTATUS(st) == 0;
            ASSERT_TRUE(done || (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)) << "k=" << k << " status " << st;
            Seen now = seen(c.file, c.max, c.size);
            ASSERT_FALSE(exists(std::string(c.file) + ".redo")) << "k=" << k;
            bool is_old = c.last > 0 ? now == old_view : now.held == 0;
            ASSERT_TRUE(is_old || now == new_view)
                << "k=" << k << ": count " << now.count << ", " << now.held << " records";
            if (done) {
                EXPECT_EQ(now, new_view);
                EXPECT_GT(saw_old, 0) << "no stop fell before the append";
                EXPECT_GT(saw_new, 0) << "no stop fell after the commit";
                break;
            }
            saw_old += is_old;
            saw_new += now == new_view;
        }
    }
}

}  // namespace
