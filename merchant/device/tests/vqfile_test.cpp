/*
 * Exercises the device's file layer on real files in a scratch data directory: the mapping of
 * names to paths, sizes, open modes, removal and renaming, whole-file replacement and simulated
 * write failures. A case usually puts files in place, makes a call, then reads back bytes,
 * permissions or existence, so the return code and the state on disk are checked together. The
 * system-file descriptor and the write-failure hooks are process-wide state. A case that opens the
 * one or arms the other has to close or disarm it before it ends, or later cases would see it.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "device/testdir.h"
#include "device/vqfile.h"
#include "device/vqfile_testhook.h"

namespace {

using VqFile = merchtest::DataDir;

// A name without a slash gets the "/data/" prefix. A slash anywhere, even at the end as in
// "F2.DAT/", makes the name be copied as it stands. A refusal returns 1 and must not write to the
// buffer.
TEST_F(VqFile, GetpathBuildsDataPathsAndRefusesWhatDoesNotFit) {
    struct Case {
        const char *name;
        int result;
        const char *path;  // expected text; nullptr: buffer untouched
    } const cases[] = {
        {"F2.DAT", 0, "/data/F2.DAT"},
        {"./data/F2.DAT", 0, "./data/F2.DAT"},
        {"a/b", 0, "a/b"},
        {"F2.DAT/", 0, "F2.DAT/"},
        {"/data/x", 0, "/data/x"},
        {nullptr, 1, nullptr},
    };
    for (const auto &c : cases) {
        char out[VQ_PATH_SIZE] = "untouched";
        EXPECT_EQ(Vqgetpath(c.name, out), c.result) << (c.name ? c.name : "(null)");
        EXPECT_STREQ(out, c.path ? c.path : "untouched");
    }
    // "/data/" + 249 characters + NUL = 256 bytes fits; one more does not.
    std::string fits(249, 'x'), too_long(250, 'x');
    char out[VQ_PATH_SIZE] = "untouched";
    EXPECT_EQ(Vqgetpath(fits.c_str(), out), 0);
    EXPECT_EQ(std::string(out), "/data/" + fits);
    strcpy(out, "untouched");
    EXPECT_EQ(Vqgetpath(too_long.c_str(), out), 1);
    EXPECT_STREQ(out, "untouched");
    // No prefix is added here, but the size limit still holds: 256 characters and the NUL need 257
    // bytes.
    std::string slash_too_long = "./" + std::string(254, 'y');  // 256 characters
    EXPECT_EQ(Vqgetpath(slash_too_long.c_str(), out), 1);
    EXPECT_STREQ(out, "untouched");
}

TEST_F(VqFile, FilesizeExaminesTheDataPathUnderTheRoot) {
    // Two files of the same name but different sizes, 123 and 5, let the returned size tell which
    // path was examined.
    put(term().path("/data/F2.DAT"), std::vector<uint8_t>(123, 7));
    put("F2.DAT", std::vector<uint8_t>(5, 1));  // the working directory's file is not examined
    EXPECT_EQ(Vqfilesize("F2.DAT"), 123u);
    EXPECT_EQ(Vqfsize("F2.DAT"), 123u);
    EXPECT_EQ(Vqfilesize("./F2.DAT"), 5u);  // a slash: the name itself
    // Unlike the two calls above, VqGetfilesize does not add the data directory to a bare name, so
    // it finds the 5-byte file.
    EXPECT_EQ(VqGetfilesize("F2.DAT"), 5u);
    EXPECT_EQ(VqGetfilesize("/data/F2.DAT"), 123u);  // absolute paths go through the root
    // A missing file yields 0 and no error value, so a caller cannot tell it from an empty file by
    // size alone.
    EXPECT_EQ(VqGetfilesize("missing.DAT"), 0u);
    EXPECT_EQ(Vqfilesize("missing.DAT"), 0u);
    EXPECT_EQ(Vqfilesize(nullptr), 0u);
    EXPECT_FALSE(exists("/data/F2.DAT.probe"));
}

TEST_F(VqFile, OpenModesNeverTruncateAndCreateWithMode0600) {
    // Mode 2 opens existing files only. It fails here without creating anything, yet succeeds in
    // the loop below once the file is there.
    EXPECT_LT(Vqopen("F7.DAT", 2), 0);
    EXPECT_FALSE(exists("F7.DAT"));
    EXPECT_LT(Vqopen("F7.DAT", 0x41), 0);  // O_WRONLY|O_CREAT on Linux: not a mode of this layer
    EXPECT_FALSE(exists("F7.DAT"));

    // The mask would strip the owner's write bit (0600 & ~0277 = 0400), so finding 0600 afterwards
    // shows that the mode does not depend on the process umask.
    mode_t old = umask(0277);  // would leave 0400 for a plain open(..., 0600)
    int fd = Vqopen("F7.DAT", 102);
    // Restored before the assertion, since a failed ASSERT leaves the test at once and the mask
    // would stay in force for later cases.
    umask(old);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Vqclose(fd), 0);
    EXPECT_EQ(slurp("F7.DAT").size(), 0u);
    EXPECT_EQ(mode_of("F7.DAT"), 0600u);

    put("F7.DAT", std::vector<uint8_t>(100, 0xAA));
    // Mode 'B' is 66 and the last value is 102 with a higher bit set. All four must open the file
    // and leave its 100 bytes alone.
    for (int mode : {102, int('B'), 2, 0x100 | 102}) {
        fd = Vqopen("F7.DAT", mode);
        ASSERT_GE(fd, 0) << mode;
        EXPECT_EQ(Vqclose(fd), 0);
        EXPECT_EQ(slurp("F7.DAT").size(), 100u) << mode;
    }
    fd = Vqopen("F7.DAT", 102);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Vqseek(fd, 0, 0), 0);
    EXPECT_EQ(Vqwrite(fd, "0123456789", 10), 10);
    // Origin 2 counts from the end, so this returns the file size, 100. An unknown origin such as
    // 9 gives -1.
    EXPECT_EQ(Vqseek(fd, 0, 2), 100);
    EXPECT_EQ(Vqseek(fd, 0, 9), -1);
    char buf[4];
    // From offset 98 of 100 only two bytes remain, so a read of 4 returns 2 and the next one 0 for
    // end of file.
    EXPECT_EQ(Vqseek(fd, 98, 0), 98);
    EXPECT_EQ(Vqread(fd, buf, 4), 2);
    EXPECT_EQ(Vqread(fd, buf, 4), 0);
    EXPECT_EQ(Vqclose(fd), 0);
    auto bytes = slurp("F7.DAT");
    // Overwriting the first 10 bytes neither shortens nor lengthens the file, and byte 10 still
    // has its old value.
    ASSERT_EQ(bytes.size(), 100u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), "0123456789");
    EXPECT_EQ(bytes[10], 0xAA);

    fd = Vqopen("B.DAT", 'B');
    ASSERT_GE(fd, 0);
    Vqclose(fd);
    EXPECT_EQ(mode_of("B.DAT"), 0600u);
    fd = Vqopen("./data/X.DAT", 102);  // relative paths resolve against the working directory
    ASSERT_GE(fd, 0);
    Vqclose(fd);
    EXPECT_TRUE(exists(work() + "/data/X.DAT"));
}

TEST_F(VqFile, RemoveRenameAndExistence) {
    put("A.DAT", {1, 2, 3});
    // 0 means the file is there and -1 that it is not, so the result must not be used as a truth
    // value.
    EXPECT_EQ(Vqfexist("A.DAT"), 0);
    EXPECT_EQ(Vqfexist("N.DAT"), -1);
    EXPECT_EQ(Vqrename("A.DAT", "B.DAT"), 0);
    // The first rename moved the source away, so the second finds no A.DAT.
    EXPECT_EQ(Vqrename("A.DAT", "C.DAT"), -1);
    EXPECT_EQ(Vqremove("B.DAT"), 0);
    EXPECT_EQ(Vqremove("B.DAT"), -1);
    EXPECT_EQ(Vqfexist("B.DAT"), -1);
    if (geteuid() != 0) {  // root reads every file
        put("U.DAT", {1});
        // With write permission only, the file exists but cannot be read, and Vqfexist reports it
        // as absent.
        chmod("U.DAT", 0200);
        EXPECT_EQ(Vqfexist("U.DAT"), -1);
    }
}

TEST_F(VqFile, SystemFileCalls) {
    uint8_t rec[772];
    memset(rec, 0x5A, sizeof rec);
    // -1 means no system file is open. The case depends on starting in that state.
    ASSERT_EQ(_Fstat, -1);
    // The two refusals have their own codes: -1000 without an open file and -2000 for a null
    // record. A successful call returns the 772 bytes written.
    EXPECT_EQ(SysFile_Persist(rec), -1000);
    EXPECT_EQ(SysFile_Close(), 0);
    _Fstat = Vqopen("F29.DAT", 102);
    ASSERT_GE(_Fstat, 0);
    EXPECT_EQ(SysFile_Persist(nullptr), -2000);
    EXPECT_EQ(SysFile_Persist(rec), 772);
    EXPECT_EQ(SysFile_Close(), 0);
    // Closing resets the descriptor, so a later persist is refused instead of writing to a number
    // the system may have given to another file.
    EXPECT_EQ(_Fstat, -1);
    EXPECT_EQ(SysFile_Persist(rec), -1000);
    EXPECT_EQ(slurp("F29.DAT"), std::vector<uint8_t>(rec, rec + 772));
}

TEST_F(VqFile, ReplaceLeavesExactlyTheNewBytesOrKeepsTheTail) {
    put("L.DAT", std::vector<uint8_t>(50, 9));
    // The looser mode is set on purpose: 0600 afterwards shows that the replacement does not
    // inherit the old file's permissions.
    chmod("L.DAT", 0644);
    const uint8_t fresh[] = {1, 2, 3};
    EXPECT_EQ(VqReplaceFile("L.DAT", fresh, 3), 0);
    EXPECT_EQ(slurp("L.DAT"), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(mode_of("L.DAT"), 0600u);

    // Only the first three of six bytes are replaced and the tail 9, 9, 8 survives, whereas
    // VqReplaceFile above cut 50 bytes down to 3.
    put("H.DAT", {9, 9, 9, 9, 9, 8});
    EXPECT_EQ(VqReplaceFileHead("H.DAT", fresh, 3), 0);
    EXPECT_EQ(slurp("H.DAT"), std::vector<uint8_t>({1, 2, 3, 9, 9, 8}));
    mode_t old = umask(0277);
    EXPECT_EQ(VqReplaceFileHead("N.DAT", fresh, 3), 0);  // created when missing
    umask(old);
    EXPECT_EQ(slurp("N.DAT"), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(mode_of("N.DAT"), 0600u);

    put("H.DAT.tmp", {7, 7});  // a leftover of an interrupted replace
    EXPECT_EQ(VqReplaceFileHead("H.DAT", fresh, 2), 0);
    EXPECT_FALSE(exists("H.DAT.tmp"));
    EXPECT_EQ(VqReplaceFile("./data/D.DAT", fresh, 3), 0);
    EXPECT_EQ(slurp("./data/D.DAT").size(), 3u);
    EXPECT_EQ(VqReplaceFile("nodir/D.DAT", fresh, 3), -1);
    // Null data with a length is refused before any file appears. Null with length 0 is valid and
    // produces an empty file.
    EXPECT_EQ(VqReplaceFile("E.DAT", nullptr, 3), -1);
    EXPECT_FALSE(exists("E.DAT"));
    EXPECT_EQ(VqReplaceFile("E.DAT", nullptr, 0), 0);
    EXPECT_EQ(slurp("E.DAT").size(), 0u);
}

}  // namespace

namespace {
TEST_F(VqFile, RemoveAlsoDropsALeftoverTemporaryFile) {
    put("K.DAT", {1});
    put("K.DAT.tmp", {2});
    EXPECT_EQ(Vqremove("K.DAT"), 0);
    EXPECT_FALSE(exists("K.DAT.tmp"));
    // The leftover is dropped even when the file it belongs to is missing.
    put("M.DAT.tmp", {2});
    EXPECT_EQ(Vqremove("M.DAT"), -1);  // the result speaks of the named file only
    EXPECT_FALSE(exists("M.DAT.tmp"));
}
}  // namespace

namespace {
// The write-failure hook: every mutating call on the named file, or every one from the k-th on,
// fails with ENOSPC and leaves the file as it was; reads and other files are untouched.
TEST_F(VqFile, WriteFailureHookRefusesMutatingCallsByNameOrFromTheKth) {
    put("F35.DAT", {1, 2, 3});
    put("F36V2.DAT", {4});
    VqTestHook_FailFile("F35.DAT");
    const uint8_t fresh[] = {9, 9};
    // Cleared first, so that the ENOSPC checked below must come from the failing call.
    errno = 0;
    // Opening in mode 102 counts as a mutating call even though the file already exists.
    EXPECT_EQ(Vqopen("F35.DAT", 102), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(VqReplaceFile("F35.DAT", fresh, 2), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(VqReplaceFile("/data/F35.DAT", fresh, 2), -1);  // the same file by its full name
    EXPECT_EQ(Vqremove("F35.DAT"), -1);
    // The rename is refused because its target is the named file; the source is a different one.
    EXPECT_EQ(Vqrename("F36V2.DAT", "F35.DAT"), -1);
    EXPECT_EQ(VqSyncDirOf("F35.DAT"), -1);
    EXPECT_EQ(slurp("F35.DAT"), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_FALSE(exists("F35.DAT.tmp"));
    EXPECT_EQ(Vqfexist("F35.DAT"), 0);  // reads go on
    // Another file is written; a descriptor opened before on the named file fails its writes.
    int other = Vqopen("F36V2.DAT", 102);
    ASSERT_GE(other, 0);
    EXPECT_EQ(Vqwrite(other, fresh, 2), 2);
    Vqclose(other);
    // The hook has to be off for this open, which it would refuse. Arming it again afterwards
    // shows that it also catches descriptors opened earlier.
    VqTestHook_FailFile(nullptr);
    int fd = Vqopen("F35.DAT", 102);
    ASSERT_GE(fd, 0);
    VqTestHook_FailFile("F35.DAT");
    EXPECT_EQ(Vqwrite(fd, fresh, 2), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(Vqftruncate(fd, 0), -1);
    EXPECT_EQ(Vqfdatasync(fd), -1);
    Vqclose(fd);
    EXPECT_EQ(slurp("F35.DAT"), std::vector<uint8_t>({1, 2, 3}));
    VqTestHook_FailFile("");
    EXPECT_EQ(VqReplaceFile("F35.DAT", fresh, 2), 0);

    // From the 3rd mutating call on: two calls pass, every later one fails, whatever its file.
    VqTestHook_FailFrom(3);
    // The count runs over all files together. Open and first write use up the two allowed calls,
    // so the second write, the sync, the open of B.DAT and the removal all fail.
    fd = Vqopen("A.DAT", 102);  // 1
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Vqwrite(fd, fresh, 2), 2);  // 2
    EXPECT_EQ(Vqwrite(fd, fresh, 2), -1);  // 3
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(Vqfdatasync(fd), -1);
    Vqclose(fd);
    EXPECT_EQ(Vqopen("B.DAT", 102), -1);
    EXPECT_FALSE(exists("B.DAT"));
    EXPECT_EQ(Vqremove("A.DAT"), -1);
    // Only the first write reached the file: two bytes, not four.
    EXPECT_EQ(slurp("A.DAT"), std::vector<uint8_t>({9, 9}));
    VqTestHook_FailFrom(0);
    EXPECT_EQ(Vqremove("A.DAT"), 0);
}

// The drivers arm the hooks from their environment: PREFIX_FAIL_FILE and PREFIX_FAIL_FROM.
TEST_F(VqFile, WriteFailureHookArmsFromTheEnvironment) {
    setenv("VQT_FAIL_FILE", "X.DAT", 1);
    VqTestHook_ArmFromEnv("VQT");
    // The variable is removed right after arming, and the open below still fails, so the hook
    // keeps its own setting and does not consult the environment on each call.
    unsetenv("VQT_FAIL_FILE");
    EXPECT_EQ(Vqopen("X.DAT", 102), -1);
    EXPECT_GE(Vqopen("Y.DAT", 102), 0);
    VqTestHook_FailFile(nullptr);
    // With 1, the very next mutating call already fails, even on Y.DAT, which opened a moment ago.
    setenv("VQT_FAIL_FROM", "1", 1);
    VqTestHook_ArmFromEnv("VQT");
    unsetenv("VQT_FAIL_FROM");
    EXPECT_EQ(Vqopen("Y.DAT", 102), -1);
    // 0 disarms the counter, which would otherwise go on failing every mutating call in later
    // cases.
    VqTestHook_FailFrom(0);
    EXPECT_GE(Vqopen("X.DAT", 102), 0);
}
}  // namespace
