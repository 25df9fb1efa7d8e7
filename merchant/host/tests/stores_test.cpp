// The reversal store, the advice file and the code file, on the files themselves.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/testdir.h"
#include "device/vqfile_testhook.h"
#include "mhost/advice.h"
#include "mhost/reversal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a reversal from digit strings without reading their terminators: trace and proc must
// supply at least 6 characters and datetime 10 (MMDDhhmmss). Zeroing the whole record first gives
// the untouched bytes a fixed value, which the byte-for-byte comparisons in the tests need.
ReversalRecord reversal(const char *trace, const char *datetime, const char *proc = "000000") {
    ReversalRecord r;
    memset(&r, 0, sizeof r);
    memcpy(r.raw + REV_OFF_MTI, "0200", 4);
    memcpy(r.raw + REV_OFF_TRACE, trace, 6);
    memcpy(r.raw + REV_OFF_PROC, proc, 6);
    memcpy(r.raw + REV_OFF_DATETIME, datetime, 10);
    return r;
}

// Fills only the trace and the joined date and time; a test that matches on the separate time and
// date fields has to set those itself.
AdviceRecord advice(const char *trace, const char *datetime) {
    AdviceRecord a;
    memset(&a, 0, sizeof a);
    memcpy(a.raw + ADV_OFF_TRACE, trace, 6);
    memcpy(a.raw + ADV_OFF_DATETIME, datetime, 10);
    return a;
}

// The slot bytes of a stored record: the record with its tag and the in-use mark.
Bytes stored_advice(AdviceRecord a) {
    // Seven bytes, so the tag's terminating zero is copied too. The record came in by value, so
    // the caller's copy stays as it was before storing.
    memcpy(a.raw, "SVER_1", 7);
    a.raw[20] = 'B';
    return Bytes(a.raw, a.raw + sizeof a.raw);
}

// The tests count on starting without store files: one of them expects its first call to find no
// list at all.
class Stores : public merchtest::DataDir {};

TEST_F(Stores, AdviceSlotsAreReusedAndTheCountFollows) {
    AdviceRecord a = advice("000001", "0312103000"), b = advice("000002", "0312103100"),
                 c = advice("000003", "0312103200");
    ASSERT_EQ(Ver_Open(), 1);
    EXPECT_GE(Ver_AddVerify(&a), 0);
    EXPECT_GE(Ver_AddVerify(&b), 0);
    Ver_Close();
    ASSERT_EQ(Ver_Open(), 1);
    AdviceRecord got;
    ASSERT_EQ(Ver_Read(&got), 0);
    // Removes the record just read, A in slot 0. C then takes that free slot instead of growing
    // the file, and the count goes from 2 to 1 and back to 2.
    Ver_RemoveCurrent();
    EXPECT_GE(Ver_AddVerify(&c), 0);
    Ver_Close();
    // Written by hand: count 2, C in slot 0, B in slot 1.
    Bytes golden{2, 0};
    Bytes sc = stored_advice(c), sb = stored_advice(b);
    golden.insert(golden.end(), sc.begin(), sc.end());
    golden.insert(golden.end(), sb.begin(), sb.end());
    // 2 bytes of count word and two slots of 1332 bytes each.
    ASSERT_EQ(golden.size(), 2666u);
    EXPECT_EQ(slurp(VER_FILE), golden);
    EXPECT_EQ(VER_HasVerify(), 1);
}

TEST_F(Stores, AdviceAfterAStopBeforeTheCountWriteIsNotOverwritten) {
    // Slot 0 in use, count word still 0: the next advice goes to slot 1.
    AdviceRecord a = advice("000001", "0312103000"), b = advice("000002", "0312103100");
    Bytes f{0, 0};
    Bytes sa = stored_advice(a);
    f.insert(f.end(), sa.begin(), sa.end());
    put(VER_FILE, f);
    ASSERT_EQ(Ver_Open(), 1);
    // The count word on file says 0, so the 1 can only come from looking at the slot's in-use
    // mark.
    EXPECT_EQ(verLen, 1);
    EXPECT_GE(Ver_AddVerify(&b), 0);
    Ver_Close();
    Bytes now = slurp(VER_FILE);
    ASSERT_EQ(now.size(), 2666u);
    EXPECT_EQ(now[0], 2);
    // Slot 0 covers bytes 2 to 1333 and slot 1 starts at 1334; the first advice must be unchanged
    // to the byte.
    EXPECT_EQ(Bytes(now.begin() + 2, now.begin() + 1334), sa);
    EXPECT_EQ(Bytes(now.begin() + 1334, now.end()), stored_advice(b));
}

TEST_F(Stores, ShortFilesHoldNothing) {
    // One byte short of the count word and one slot (2 + 1272 = 1274). Every byte is 'B', the
    // in-use mark included, so only the length can rule the record out.
    put(REV_LIST_FILE, Bytes(1273, 'B'));
    EXPECT_EQ(REV_HasReversal(), 0);
    Bytes f(1333, 0);
    // Byte 20 of slot 0, after the 2-byte count word: the slot is marked in use, but the file is
    // one byte short of 2 + 1332.
    f[22] = 'B';
    put(VER_FILE, f);
    EXPECT_EQ(VER_HasVerify(), 0);
}

TEST_F(Stores, HeldRequestsMoveIntoTheListAndTheCountWordStaysZero) {
    ReversalRecord first = reversal("000122", "0312103000"), second = reversal("000123", "0312103100");
    ASSERT_EQ(REV_AddReversal(&first), 0);
    // The pending file holds a single request, so adding the second one first moves the earlier
    // one into the list.
    ASSERT_EQ(REV_AddReversal(&second), 0);
    Bytes list = slurp(REV_LIST_FILE), pending = slurp(REV_PENDING_FILE);
    ASSERT_EQ(list.size(), 2u + 1272u);
    // The word stays 0 with one record listed, so it can't be used to tell whether the list is
    // empty.
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 0);
    EXPECT_EQ(list[2 + 20], 'B');
    // Compared from byte 22 on, because storing changes the bytes before it: the tag at the start
    // and the mark at byte 20.
    EXPECT_EQ(Bytes(list.begin() + 2 + 22, list.end()), Bytes(first.raw + 22, first.raw + 1272));
    EXPECT_EQ(Bytes(list.begin() + 2, list.begin() + 9), Bytes({'S', 'V', 'E', 'R', '_', '2', 0}));
    ASSERT_EQ(pending.size(), 1272u);
    // A pending record doesn't carry the in-use mark; it gets its 'B' in the list. Its file has no
    // count word either, so offsets start at 0.
    EXPECT_EQ(pending[20], 0);
    EXPECT_EQ(Bytes(pending.begin() + 22, pending.end()), Bytes(second.raw + 22, second.raw + 1272));
    EXPECT_EQ(REV_HasReversal(), 1);
}

TEST_F(Stores, APendingRecordAlreadyListedIsNotListedTwice) {
    ReversalRecord r = reversal("000122", "0312103000");
    ASSERT_EQ(REV_AddReversal(&r), 0);
    Bytes pending = slurp(REV_PENDING_FILE);
    ASSERT_EQ(REV_AddLastToList(), 0);
    put(REV_PENDING_FILE, pending);  // a stop after the move, before the delete
    ASSERT_EQ(REV_AddLastToList(), 0);
    EXPECT_FALSE(exists(REV_PENDING_FILE));
    EXPECT_EQ(REV_GetFileRecordCount(), 1);
}

TEST_F(Stores, RemoveMatchesDateTimeAndTrace) {
    ReversalRecord r = reversal("000122", "0312103000");
    ASSERT_EQ(REV_AddReversal(&r), 0);
    // A pending record that doesn't match gives -1 and stays on file; the date and time arguments
    // together match the record's ten digits, "0312" + "103000".
    EXPECT_EQ(REV_Remove("0312", "103000", "000123"), -1);
    EXPECT_EQ(REV_Remove("0313", "103000", "000122"), -1);
    EXPECT_TRUE(exists(REV_PENDING_FILE));
    EXPECT_EQ(REV_Remove("0312", "103000", "000122"), 0);
    EXPECT_FALSE(exists(REV_PENDING_FILE));
    EXPECT_EQ(REV_Remove("0312", "103000", "000122"), 0);  // nothing pending
}

TEST_F(Stores, RemoveSecondOneClearsTheListedMatchAndGivesZeroWithoutOne) {
    EXPECT_EQ(REV_Remove_SecondOne("0312", "103000", "000122"), 0);  // no list
    ReversalRecord a = reversal("000122", "0312103000"), b = reversal("000123", "0312103100");
    ASSERT_EQ(REV_AddReversal(&a), 0);
    ASSERT_EQ(REV_AddReversal(&b), 0);
    // The second add has already listed a; this moves b as well, so the list holds a in slot 0 and
    // b in slot 1.
    ASSERT_EQ(REV_AddLastToList(), 0);
    EXPECT_EQ(REV_Remove_SecondOne("0312", "103000", "999999"), 0);
    EXPECT_EQ(REV_Remove_SecondOne("0312", "103000", "000122"), 0);
    int fd = REV_Open_New();
    ReversalRecord got;
    // The return value is 0 with or without a match, so only reading the slots shows what was
    // cleared: 255 for the emptied slot 0, 0 for slot 1, still in use.
    EXPECT_EQ(REV_Read(fd, 0, &got), 255);
    EXPECT_EQ(REV_Read(fd, 1, &got), 0);
    REV_Close_New(fd);
    put(REV_LIST_FILE, Bytes{0, 0});
    EXPECT_EQ(REV_Remove_SecondOne("0312", "103000", "000123"), -1);  // a list without slots
}

TEST_F(Stores, EmptyListIsDeletedOnlyWhenNoSlotIsInUse) {
    ReversalRecord a = reversal("000122", "0312103000");
    ASSERT_EQ(REV_AddReversal(&a), 0);
    ASSERT_EQ(REV_AddLastToList(), 0);
    REV_RemoveEmptyFile();
    EXPECT_TRUE(exists(REV_LIST_FILE));
    int fd = REV_Open_New();
    EXPECT_EQ(REV_ClearRecord(fd, 0), 0);
    REV_Close_New(fd);
    EXPECT_EQ(REV_HasReversal(), 0);
    REV_RemoveEmptyFile();
    EXPECT_FALSE(exists(REV_LIST_FILE));
}

TEST_F(Stores, AdviceFieldUpdateNeedsTraceTimeAndDate) {
    AdviceRecord a = advice("000122", "0312103000");
    // The update matches on the separate time and date fields, which advice() leaves zero.
    memcpy(a.raw + ADV_OFF_TIME, "103000", 6);
    memcpy(a.raw + ADV_OFF_DATE, "0312", 4);
    ASSERT_EQ(Ver_Open(), 1);
    ASSERT_GE(Ver_AddVerify(&a), 0);
    Ver_Close();
    // Only the date differs, and 0 reports that no advice was updated; 1 reports a match.
    EXPECT_EQ(Ver_UpdateField121("000122", "103000", "0313", "AB"), 0);
    EXPECT_EQ(Ver_UpdateField121("000122", "103000", "0312", "0101"), 1);
    Bytes f = slurp(VER_FILE);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f[2 + ADV_OFF_F121])), "0101");
    EXPECT_EQ(Ver_HasAdviceFor("000122", "0312103000"), 1);
    EXPECT_EQ(Ver_HasAdviceFor("000122", "0312103001"), 0);
    Ver_Open();
    AdviceRecord got;
    ASSERT_EQ(Ver_Read(&got), 0);
    // Clears the record last read, so the read has to come first; the file itself goes only with
    // Ver_RemoveEmptyFile.
    Ver_RemoveCurrent();
    Ver_Close();
    Ver_RemoveEmptyFile();
    EXPECT_FALSE(exists(VER_FILE));
}

// The field-121 update of a stored advice, killed right after each of its file calls: the advice
// is still in use afterwards, with the old text or the new one.
TEST_F(Stores, AdviceFieldUpdateKilledAtAnyStepKeepsTheAdvice) {
    AdviceRecord a = advice("000122", "0312103000");
    memcpy(a.raw + ADV_OFF_TIME, "103000", 6);
    memcpy(a.raw + ADV_OFF_DATE, "0312", 4);
    memcpy(a.raw + ADV_OFF_F121, "0100", 4);
    ASSERT_EQ(Ver_Open(), 1);
    ASSERT_GE(Ver_AddVerify(&a), 0);
    Ver_Close();
    const Bytes before = slurp(VER_FILE);
    // Each round kills the update one file call later, until k exceeds the number of calls it
    // makes and the child finishes by itself.
    for (unsigned k = 1;; ++k) {
        ASSERT_LT(k, 50u) << "the update never completed";
        put(VER_FILE, before);
        const pid_t pid = fork();
        // The hooks are set in the child only, so the parent's own file calls are neither counted
        // nor killed. _exit keeps the child from running the test program's exit handlers.
        if (pid == 0) {
            VqTestHook_SkipSync(1);  // a kill keeps the page cache
            VqTestHook_KillAfter(k);
            const int r = Ver_UpdateField121("000122", "103000", "0312", "0111");
            VqTestHook_KillAfter(0);
            _exit(r == 1 ? 0 : 3);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        const bool done = WIFEXITED(st) && WEXITSTATUS(st) == 0;
        // Only a finished update or the planned kill is accepted; an update that returns anything
        // but 1 exits with 3 and fails here.
        ASSERT_TRUE(done || (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)) << "k=" << k;
        EXPECT_EQ(Ver_HasAdviceFor("000122", "0312103000"), 1) << "k=" << k << ": the advice is lost";
        const Bytes f = slurp(VER_FILE);
        const std::string text(reinterpret_cast<const char *>(&f[2 + ADV_OFF_F121]));
        EXPECT_TRUE(text == "0100" || text == "0111") << "k=" << k << ": " << text;
        if (done) {
            // A killed round may leave either text, but a completed one must leave the new text.
            EXPECT_EQ(text, "0111");
            break;
        }
    }
}

TEST_F(Stores, CodeFileNeedsItsOpenAndReadsNoStandardInput) {
    XCodeRecord x;
    memset(&x, 0, sizeof x);
    // Before the open there is no file to work on: adding fails, reading gives 255, and removing
    // must not create the file. A descriptor left at 0 would make the read wait on standard input.
    EXPECT_LT(XCode_Add(&x), 0);
    EXPECT_EQ(XCode_Read(&x), 255);
    XCode_RemoveCurrent();
    EXPECT_FALSE(exists(XCODE_FILE));
    ASSERT_EQ(XCode_Open(), 1);
    EXPECT_GE(XCode_Add(&x), 0);
    XCode_Close();
    // Closing has to put back -1, because 0 is a valid descriptor.
    EXPECT_EQ(XCodeId, -1);
    Bytes f = slurp(XCODE_FILE);
    // The count word and one 1332-byte slot. The record went in all zero, so the 'B' checked below
    // was set by XCode_Add.
    ASSERT_EQ(f.size(), 1334u);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[2 + 20], 'B');
    EXPECT_EQ(f[2], 0);  // no version tag in the code file
}

}  // namespace
