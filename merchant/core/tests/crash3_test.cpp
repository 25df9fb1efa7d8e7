// Crash safety of the ring files, the circular files and the journal migration: a writer killed
// after any of its mutating file calls leaves, once the file is opened again, the complete old
// or the complete new state and no side file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/fileroller.h"
#include "core/migrate.h"
#include "core/roller.h"
#include "crash3_states.h"
#include "device/testdir.h"
#include "device/vqfile_testhook.h"

namespace {

using crash3::Bytes;
using crash3::rec;

class Crash3 : public merchtest::DataDir {
  protected:
    // The recovery in this process needs no disk waits either: a kill keeps the page cache.
    void SetUp() override {
        DataDir::SetUp();
        VqTestHook_SkipSync(1);
    }
    void TearDown() override {
        VqTestHook_SkipSync(0);
        DataDir::TearDown();
    }
    int writer(const std::string &op, unsigned k) {
        std::string exe = simtest::bin("core3_crash_writer");
        pid_t pid = fork();
        if (pid == 0) {
            execl(exe.c_str(), exe.c_str(), op.c_str(), std::to_string(k).c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    // Sets up `before`, runs the writer with k = 1, 2, ... until it completes; after every run,
    // `reopen` recovers and `state` must equal one of the two states.
    void run_until_complete(const std::string &op, const std::function<void()> &before,
                            const std::function<void()> &reopen,
                            const std::function<Bytes()> &state, const Bytes &old_state,
                            const Bytes &new_state, const std::vector<std::string> &leftovers) {
        int saw_old = 0, saw_new = 0;
        for (unsigned k = 1;; ++k) {
            ASSERT_LT(k, 200u) << op << ": the update never completed";
            before();
            int status = writer(op, k);
            ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << op << " k=" << k << " " << status;
            reopen();
            for (auto &l : leftovers)
                ASSERT_FALSE(exists(l)) << op << " k=" << k << ": " << l << " left behind";
            Bytes now = state();
            ASSERT_TRUE(now == old_state || now == new_state)
                << op << " k=" << k << ": neither the old nor the new state";
            if (status == 0) {
                EXPECT_EQ(now, new_state) << op;
                EXPECT_GT(saw_old, 0) << op;
                EXPECT_GT(saw_new, 0) << op << ": no kill fell after the commit";
                return;
            }
            saw_old += now == old_state;
            saw_new += now == new_state;
        }
    }

    static Bytes ring_bytes(std::initializer_list<int> ids, uint16_t count) {
        std::vector<Bytes> slots;
        for (int i : ids)
            slots.push_back(rec(i, crash3::kRingSize));
        return crash3::ring_file(count, slots);
    }

    static Bytes circ_bytes(uint32_t next, std::initializer_list<int> ids) {
        Bytes f(12);
        wr_le32(&f[0], 3);
        wr_le32(&f[4], 92);
        wr_le32(&f[8], next);
        for (int i : ids) {
            Bytes r = rec(i, crash3::kCircSize);
            f.insert(f.end(), r.begin(), r.end());
        }
        return f;
    }
};

TEST_F(Crash3, RingAppendAndUpdateInPlace) {
    auto reopen = [] {
        Roller_Init();
        int h = Roller_Open("R.DAT", crash3::kRingMax);
        ASSERT_GE(h, 0);
        Roller_Close(h);
    };
    auto state = [] { return slurp("R.DAT"); };
    // (a) append to a full ring: r4 r5 r3 (count 5) becomes r4 r5 r6 (count 6)
    Bytes full = ring_bytes({4, 5, 3}, 5);
    run_until_complete("ring_append", [&] { put("R.DAT", full); }, reopen, state, full,
                       ring_bytes({4, 5, 6}, 6), {"R.DAT.redo"});
    // (b) rewrite the second-oldest record in place
    run_until_complete("ring_update", [&] { put("R.DAT", full); }, reopen, state, full,
                       ring_bytes({20, 5, 3}, 5), {"R.DAT.redo"});
    // an append into a free slot: the record is synced before the count that shows it
    Bytes partial = ring_bytes({1, 2}, 2);
    run_until_complete("ring_append", [&] { put("R.DAT", partial); }, reopen,
                       [] {
                           // the visible records: an uncounted record beyond the count is not
                           Roller_Init();
                           int h = Roller_Open("R.DAT", crash3::kRingMax);
                           Bytes out(2);
                           out[0] = static_cast<uint8_t>(Roller_Count(h));
                           Roller_First(h);
                           Bytes b(crash3::kRingSize);
                           while (Roller_Read_Forward(h, b.data(), crash3::kRingSize) == 0)
                               out.insert(out.end(), b.begin(), b.end());
                           Roller_Close(h);
                           return out;
                       },
                       [] {
                           Bytes o{2, 0};
                           for (int i : {1, 2}) {
                               Bytes r = rec(i, crash3::kRingSize);
                               o.insert(o.end(), r.begin(), r.end());
                           }
                           return o;
                       }(),
                       [] {
                           Bytes o{3, 0};
                           for (int i : {1, 2, 6}) {
                               Bytes r = rec(i, crash3::kRingSize);
                               o.insert(o.end(), r.begin(), r.end());
                           }
                           return o;
                       }(),
                       {"R.DAT.redo"});
}

TEST_F(Crash3, CircularAppendAndUpdate) {
    auto reopen = [] {
        FileRollerHeader h;
        ASSERT_EQ(FileRoller_GetHeaderInfo("Q.DAT", &h), 0);
    };
    auto state = [] { return slurp("Q.DAT"); };
    Bytes full = circ_bytes(288, {1, 2, 3});
    // (c) an append to a full circular file wraps to the first slot
    run_until_complete("circ_append", [&] { put("Q.DAT", full); }, reopen, state, full,
                       circ_bytes(104, {4, 2, 3}), {"Q.DAT.redo"});
    // (d) rewrite record 2
    run_until_complete("circ_update", [&] { put("Q.DAT", full); }, reopen, state, full,
                       circ_bytes(288, {1, 30, 3}), {"Q.DAT.redo"});
}

// F24.DAT's one record replaced by a new list: the old list or the new one, and the reader gets
// whichever the file holds, never a mix or an older record.
TEST_F(Crash3, UnsentListReplace) {
    Bytes old_file = crash3::unsent_file("first-list");
    Bytes new_file = crash3::unsent_file("second-list");
    auto state = [] {
        Bytes s = slurp("F24.DAT");
        char back[crash3::kUnsentSize];
        EXPECT_EQ(fileMng_ReadLastNotSendedChargeId(back, sizeof back), 1);
        EXPECT_TRUE(strcmp(back, "first-list") == 0 || strcmp(back, "second-list") == 0) << back;
        return s;
    };
    run_until_complete("unsent_update", [&] { put("F24.DAT", old_file); }, [] {}, state, old_file,
                       new_file, {"F24.DAT.redo"});
}

TEST_F(Crash3, JournalMigration) {
    // An old wrapped journal (count 6, four slots) and a V2 journal holding two records.
    std::vector<Bytes> old_slots, v2_slots;
    for (int i : {5, 6, 3, 4})
        old_slots.push_back(crash3::old_trn(i));
    for (int i : {1, 2})
        v2_slots.push_back(crash3::new_trn(i));
    Bytes old_file = crash3::ring_file(6, old_slots), v2_file = crash3::ring_file(2, v2_slots);
    std::vector<Bytes> all = v2_slots;
    for (int i : {3, 4, 5, 6})
        all.push_back(crash3::new_trn(i));
    Bytes migrated = crash3::ring_file(6, all);

    // The state: marker byte (1 old journal present) + the V2 journal.
    auto state = [] {
        Bytes s{static_cast<uint8_t>(exists("F36.DAT"))};
        Bytes v2 = slurp("F36V2.DAT");
        s.insert(s.end(), v2.begin(), v2.end());
        if (exists("F36.DAT")) {
            Bytes o = slurp("F36.DAT");
            s.insert(s.end(), o.begin(), o.end());
        }
        return s;
    };
    Bytes old_state{1};
    old_state.insert(old_state.end(), v2_file.begin(), v2_file.end());
    old_state.insert(old_state.end(), old_file.begin(), old_file.end());
    Bytes new_state{0};
    new_state.insert(new_state.end(), migrated.begin(), migrated.end());

    auto before = [&] {
        // A leftover of the previous run stays: the writer's own start must settle it.
        put("F36.DAT", old_file);
        put("F36V2.DAT", v2_file);
    };
    run_until_complete("migrate", before, [] { FileMng_RecoverJournalMigrations(); }, state,
                       old_state, new_state, {"F36V2.DAT.new", "F36V2.DAT.redo"});

    // After any stop, the next full start ends with exactly the migrated journal.
    for (unsigned k : {3u, 9u, 15u}) {
        put("F36.DAT", old_file);
        put("F36V2.DAT", v2_file);
        std::remove("F36V2.DAT.new");
        writer("migrate", k);
        Roller_Init();
        FileMng_BackwardCompatibility_TransactionInfo();
        EXPECT_EQ(state(), new_state) << "k=" << k;
    }
}

}  // namespace
