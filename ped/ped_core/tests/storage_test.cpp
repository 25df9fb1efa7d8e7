// The battery-backed registers, the storage key, key-file storage, the lock flags, the start-up
// record and the deployment values, on a simulated terminal.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ped_core/ped_err.h"
#include "ped_testroot.h"

namespace {

using pedtest::PedRoot;
using pedtest::hex;
using pedtest::unhex;

// The 32 bytes are the valid marker 00, the key length 18 hex (24), the key bytes 00 to 17, two
// spare bytes and the CRC with its low byte first.
const std::string kSekRecord = "0018000102030405060708090A0B0C0D0E0F10111213141516170000372A6762";

// Skips the 5 characters before the digits and returns the 64 bytes as 128 hex digits, so byte n
// starts at digit 2n. The lock flags at byte 32 are therefore found at digit 64.
std::string area(simtest::Terminal &t) {
    std::string s = t.ctl("bbl show");
    return s.substr(5, 128);
}

// Counts both driver calls and accesses to the device file, so an unchanged count means that the
// device was not touched in either way.
int bbl_calls(simtest::Terminal &t) {
    int n = 0;
    for (const auto &c : t.calls())
        n += c.find("bbl_") != std::string::npos || c.find("/dev/bbl") != std::string::npos;
    return n;
}

TEST_F(PedRoot, SekRecordCrcIsTheIndependentCrc) {
    // The reference CRC is checked against a fixed value first, so a mistake in it can't pass for
    // one in the record.
    EXPECT_EQ(pedtest::py_crc("123456789", 0), 0x89A1897Fu);
    std::string rec = unhex(kSekRecord);
    // The CRC covers the first 28 bytes, that is marker, length, key and spare bytes, and is
    // stored at offset 28.
    EXPECT_EQ(pedtest::py_crc(rec.substr(0, 28), SekCrcStart), pedtest::le32(rec, 28));
    EXPECT_EQ(area(*term).substr(0, 64), kSekRecord);
    PedSekRecord r;
    ASSERT_EQ(iSekRead(&r), 0);
    // The structure matches the stored bytes one for one, with no padding between its fields.
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(&r), 32)), kSekRecord);
    EXPECT_EQ(iSekVerify(), 0);
    EXPECT_TRUE(events().empty());
}

TEST_F(PedRoot, RegisterRangeAndDeviceFaults) {
    uint8_t buf[64];
    int before = bbl_calls(*term);
    // 60 + 8 is 68, past the 64 bytes of the area. An offset of 65 is refused even with length 0,
    // while offset 64 with length 0 ends exactly at the limit and is accepted.
    EXPECT_EQ(ReadBpk(buf, 60, 8), ERR_BPK_RANGE);
    EXPECT_EQ(ReadBpk(buf, -1, 4), ERR_BPK_RANGE);
    EXPECT_EQ(WriteBpk(buf, 65, 0), ERR_BPK_RANGE);
    EXPECT_EQ(bbl_calls(*term), before) << "a refused range must not reach the device";
    EXPECT_EQ(ReadBpk(buf, 64, 0), 0);

    term->ctl("bbl short-write");
    EXPECT_EQ(WriteBpk(buf, 48, 8), ERR_BPK_WRITE);
    // A read is tried five times: four failures are hidden from the caller, and the fifth makes it
    // fail.
    term->ctl("bbl fail-reads 4");
    EXPECT_EQ(ReadBpk(buf, 0, 32), 0) << "the fifth attempt succeeds";
    term->ctl("bbl fail-reads 5");
    EXPECT_EQ(ReadBpk(buf, 0, 32), ERR_BPK_READ);

    // The device stays open between calls, so it has to be forgotten here; otherwise the read
    // would not open it again and would miss the fault.
    PedBblForget();
    term->ctl("bbl fail-open");
    EXPECT_EQ(ReadBpk(buf, 0, 4), ERR_BPK_OPEN);
    term->ctl("bbl fail-open off");
    // A failed open is not remembered, and the next call tries again.
    EXPECT_EQ(ReadBpk(buf, 0, 4), 0);
    // The call log has offsets and lengths, never the bytes.
    for (const auto &c : term->calls("bbl_")) EXPECT_EQ(c.find("0102030405"), std::string::npos) << c;
}

// One way of damaging the key, with what iSekRead and iSekVerify should raise for it. Events are
// pairs of a code, here 1, and an information number.
struct SekCase {
    const char *name;
    std::vector<std::string> ctl;  // simctl commands that damage the key
    std::vector<std::string> props;
    bool remove_file;
    std::vector<std::pair<int, int>> read_events;
    int verify_info;  // event info iSekVerify raises (0: none)
};

class SekDamage : public PedRoot, public ::testing::WithParamInterface<SekCase> {
    // Left empty so that the test can call fresh() itself with the properties of its case.
    void SetUp() override {}
};

TEST_P(SekDamage, ReadAndVerify) {
    const SekCase &c = GetParam();
    fresh(true, {}, c.props);
    for (const auto &cmd : c.ctl) term->ctl(cmd);
    if (c.remove_file) std::filesystem::remove(term->path("/data/security/SEK_TMP_FILE"));
    PedSekRecord r;
    EXPECT_EQ(iSekRead(&r), ERR_PED_STORAGE);
    EXPECT_EQ(events(), c.read_events);
    // The events of the read are dropped, so those checked next come from iSekVerify alone.
    standin_ped9::clear();
    // Failing reads are used up by the call before, so they are armed again for each call. The
    // other damage stays in the area and needs no repeat.
    for (const auto &cmd : c.ctl)
        if (cmd.rfind("bbl fail-reads", 0) == 0) term->ctl(cmd);
    EXPECT_EQ(iSekVerify(), 0) << "the tamper response's result";
    if (c.verify_info) {
        EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1, c.verify_info}}));
    }
    for (const auto &cmd : c.ctl)
        if (cmd.rfind("bbl fail-reads", 0) == 0) term->ctl(cmd);
    uint8_t in[16] = {0}, out[16];
    // With a damaged key nothing may be enciphered; the storage error comes back instead.
    EXPECT_EQ(iSekEncode(16, in, out), ERR_PED_STORAGE);
}

// "crc" turns the first CRC byte from 37 to 00, so the sum no longer fits. "marker" fails on the
// first byte and reads as 3, not 4. "unreadable" uses up all five attempts and raises no event on
// reading, but iSekVerify then reports 5.
INSTANTIATE_TEST_SUITE_P(
    Storage, SekDamage,
    ::testing::Values(SekCase{"cleared", {"bbl clear"}, {}, false, {{1, 4}}, 5},
                      SekCase{"marker", {"bbl write 0 01"}, {}, false, {{1, 3}}, 4},
                      SekCase{"crc", {"bbl write 28 00"}, {}, false, {{1, 4}}, 4},
                      SekCase{"unreadable", {"bbl fail-reads 5"}, {}, false, {}, 5},
                      SekCase{"level3_nofile", {}, {"ro.fac.drovak_debug_level 3"}, true, {{1, 3}}, 5}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PedRoot, MarkerFailureTakesFivePasses) {
    term->ctl("bbl write 0 01");
    PedSekRecord r;
    EXPECT_EQ(iSekRead(&r), ERR_PED_STORAGE);
    std::string log = main_log();
    // Each of the five passes logs its own number, from i=0 to i=4, so giving up early or after a
    // single pass shows in the log.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(log.find("iSekRead[ucValid ERROR]: 1, i=" + std::to_string(i)), std::string::npos) << i;
}

TEST_F(PedRoot, LevelThreeKeepsTheKeyInItsFile) {
    fresh(true, {}, {"ro.fac.drovak_debug_level 3"});
    std::string f = file("/data/security/SEK_TMP_FILE");
    EXPECT_EQ(hex(f), kSekRecord);
    // At this level the registers must stay zero: the key is in the file and nowhere in the
    // battery-backed area.
    EXPECT_EQ(area(*term), std::string(128, '0'));
    PedSekRecord r;
    EXPECT_EQ(iSekRead(&r), 0);
    struct stat st;
    ASSERT_EQ(stat(term->path("/data/security/SEK_TMP_FILE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the key file is the owner's alone";
}

// A level-3 key that cannot be written whole fails the write (formatting must stop).
TEST_F(PedRoot, LevelThreeShortKeyWriteFails) {
    fresh(false, {}, {"ro.fac.drovak_debug_level 3"});
    std::filesystem::create_directories(term->path("/data/security"));
    // The size limit can't be raised again by an ordinary process, so it is set in a child and the
    // test process keeps its own.
    pid_t pid = fork();
    if (pid == 0) {
        // By default the signal for an oversized file ends the process. Ignored, it lets the write
        // itself fail, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        // 16 bytes are half of the 32-byte record, so the write starts well and then stops short.
        struct rlimit rl = {16, 16};
        setrlimit(RLIMIT_FSIZE, &rl);
        PedSekRecord r;
        uint8_t key[24] = {1};
        PedSekRecordMake(&r, key, 24);
        // _exit skips the exit handlers inherited from the test program. The child reports 0 only
        // if the write returned -1.
        _exit(iSekWrite(&r) == -1 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(PedRoot, StorageWriteNeedsFreeSpace) {
    const char *cfg = PED_CONFIG_FILE;
    std::string before = file(cfg);
    uint8_t b[4] = {1, 2, 3, 4};
    // 2047 is one below the smallest accepted value; 2048 passes further down.
    term->ctl("fs free /data/security 2047");
    EXPECT_EQ(iPedStorageWrite(cfg, 0, 4, b), ERR_PED_NO_FREE_FLASH);
    // The check comes before the write, so a refused one leaves the file as it was.
    EXPECT_EQ(file(cfg), before);
    uint8_t r[4];
    EXPECT_EQ(iPedStorageRead(cfg, 0, 4, r), 0) << "reads work on a full file system";
    term->ctl("fs free /data/security/ 2048");
    EXPECT_EQ(iPedStorageWrite(cfg, 0, 4, b), 0);
    EXPECT_EQ(file(cfg).substr(0, 4), "\x01\x02\x03\x04");
    term->ctl("fs free /data/security real");
    EXPECT_EQ(iPedStorageWrite(cfg, 0, 4, b), 0);
}

TEST_F(PedRoot, StorageRangesAndCopies) {
    uint8_t buf[64];
    // 190 + 16 is 206, past the end of this file, so the read fails as a whole instead of
    // returning a part.
    EXPECT_EQ(iPedStorageRead(PED_CONFIG_FILE, 190, 16, buf), ERR_PED_FILE_OP) << "beyond the end";
    EXPECT_EQ(iPedStorageRead("/data/security/none", 0, 4, buf), ERR_STORAGE_OPEN);
    EXPECT_EQ(iPedStorageWrite("/data/security/none", 0, 4, buf), ERR_STORAGE_OPEN);
    // With 0 a missing file is an error, with 1 it is created. Its folder is not, hence the
    // different error for /nodir.
    EXPECT_EQ(iPedStorageInit("/data/security/none", 0), ERR_STORAGE_OPEN);
    EXPECT_EQ(iPedStorageInit("/nodir/x", 1), ERR_STORAGE_CREATE);

    const char *t[] = {"/data/security/a", "/data/security/b"};
    int sizes[] = {480, 4800};
    ASSERT_EQ(iPedStorageInit(t[0], 1), 0);
    ASSERT_EQ(iPedStorageInit(t[1], 1), 0);
    pedtest::spit(term->path(t[1]), std::string(5000, 'x'));
    // Without source files each target is filled with FF up to its size. The file of 5000 bytes is
    // overwritten for 4800 and not cut, so its last 200 remain.
    EXPECT_EQ(iCopyKeyFile(nullptr, t, sizes, 2), 0);
    EXPECT_EQ(file(t[0]), std::string(480, '\xFF'));
    EXPECT_EQ(file(t[1]), std::string(4800, '\xFF') + std::string(200, 'x')) << "a longer file keeps its tail";
    const char *s[] = {t[1], "/data/security/missing"};
    const char *d[] = {t[0], t[0]};
    // One missing source is enough to make the whole copy fail, even after a first pair that
    // exists.
    EXPECT_EQ(iCopyKeyFile(s, d, sizes, 2), ERR_STORAGE_OPEN);
}

struct LockCase {
    const char *mode, *level;
    int offset;  // -1: nothing written
};

TEST_F(PedRoot, LockFlags) {
    // Mode 0 with level 1 sets the flag at byte 32; mode 0 with level 2 and mode 1 with level 3
    // set it at byte 40. The other pairs write nothing and still return 0.
    const LockCase cases[] = {{"0", "1", 32}, {"0", "2", 40}, {"1", "3", 40},
                              {"0", "0", -1}, {"2", "1", -1}, {"0", "-1", -1}};
    for (const LockCase &c : cases) {
        term->ctl("bbl write 32 00000000000000000000000000000000");
        term->ctl(std::string("prop set ro.fac.security_mode ") + c.mode);
        term->ctl(std::string("prop set ro.fac.security_level ") + c.level);
        EXPECT_EQ(iBblWriteLockFlag(), 0);
        std::string a = area(*term);
        std::string expect(32, '0');
        // Two digits per byte: offset 40 becomes (40 - 32) * 2 = digit 16, and the 16 digits
        // replaced there are the 8 bytes of one flag.
        if (c.offset >= 0) expect.replace(static_cast<size_t>(c.offset - 32) * 2, 16, "0800000000000000");
        EXPECT_EQ(a.substr(64, 32), expect) << "mode " << c.mode << " level " << c.level;
    }
    term->ctl("bbl write 32 08000000000000000800000000000000");
    term->ctl("prop set ro.fac.security_level 1");
    // Both flags are set beforehand. With mode 0, left by the last case, and level 1, only the one
    // at byte 32 may be cleared.
    EXPECT_EQ(s_BblClearLockFlag(9), 0);
    EXPECT_EQ(area(*term).substr(64, 32), "00000000000000000800000000000000");
    EXPECT_EQ(area(*term).substr(0, 64), kSekRecord);
}

TEST_F(PedRoot, StartupRecordCarriesNothingOfTheKey) {
    term->ctl("bbl status 7");
    EXPECT_EQ(iBblInit(), 0);
    std::string rec = file("/data/tmp/pedlogcat/ped_startup_rec.txt");
    ASSERT_EQ(rec.size(), 133u);
    // Fourteen digits of date and time, then a two-digit number and a colon, so the record bytes
    // start at 17.
    EXPECT_EQ(rec.substr(0, 17), "2026031510203001:");
    EXPECT_EQ(rec.substr(17, 4), "0018");
    EXPECT_EQ(rec.substr(21, 60), std::string(60, '0')) << "key, spare bytes and CRC are zeroed";
    EXPECT_EQ(rec.substr(131), "\r\n");
    // No key-dependent byte: the same line for a different key but the digests.
    std::string other = rec;
    // Only the 24 key bytes at offset 2 change, so a difference in the first 113 characters of the
    // new line would come from the key.
    term->ctl("bbl write 2 FFEEDDCCBBAA99887766554433221100FFEEDDCCBBAA9988");
    PedStartupRecord();
    std::string two = file("/data/tmp/pedlogcat/ped_startup_rec.txt");
    ASSERT_EQ(two.size(), 266u);
    // The second line starts at 133, so its digests begin at 133 + 113 = 246. They have to differ,
    // which is how a changed area is noticed and gets a line of its own.
    EXPECT_EQ(two.substr(133, 113), rec.substr(0, 113));
    EXPECT_NE(two.substr(246, 17), rec.substr(113, 17));

    // An unchanged area later: the last line is replaced, with the later time.
    term->ctl("time set 2026-03-15T11:00:00");
    PedStartupRecord();
    std::string three = file("/data/tmp/pedlogcat/ped_startup_rec.txt");
    ASSERT_EQ(three.size(), 266u);
    EXPECT_EQ(three.substr(133, 16), "2026031511000001");
    struct stat st;
    ASSERT_EQ(stat(term->path("/data/tmp/pedlogcat/ped_startup_rec.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(PedRoot, TwoStartupsWithAnUnchangedAreaLeaveOneLine) {
    EXPECT_EQ(iBblInit(), 0);
    term->ctl("time set 2026-03-16T08:00:00");
    EXPECT_EQ(iBblInit(), 0);
    std::string rec = file("/data/tmp/pedlogcat/ped_startup_rec.txt");
    ASSERT_EQ(rec.size(), 133u);
    // The last two digits are 02 after the second iBblInit, whereas PedStartupRecord on its own
    // left them at 01 in the test above.
    EXPECT_EQ(rec.substr(0, 16), "2026031608000002");
    PedBblForget();
    term->ctl("bbl fail-open");
    EXPECT_EQ(iBblInit(), ERR_BPK_OPEN);
}

TEST(DeployValues, Parse) {
    // Comments, empty lines, an empty name and a line without '=' are dropped, and so is the CR.
    // The first '=' splits, so a gets "b=c", and of two equal names the first one wins.
    auto v = ped::ParseDeployValues("# c\nadmin.default_password=12345678\r\n\n=x\nnoeq\na=b=c\nadmin.default_password=9\n");
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v["admin.default_password"], "12345678");
    EXPECT_EQ(v["a"], "b=c");
}

TEST_F(PedRoot, DeployValuesFile) {
    char out[32];
    EXPECT_EQ(PedDeployValue("admin.default_password", out, sizeof out), -1) << "absent";
    pedtest::spit(term->path(PED_DEPLOY_FILE), "admin.default_password=11112222\n");
    chmod(term->path(PED_DEPLOY_FILE).c_str(), 0666);
    // The values are kept after the first lookup, so a change to the file or its mode is seen only
    // after this call.
    PedDeployForget();
    EXPECT_EQ(PedDeployValue("admin.default_password", out, sizeof out), -1) << "others may write it";
    chmod(term->path(PED_DEPLOY_FILE).c_str(), 0600);
    PedDeployForget();
    EXPECT_EQ(PedDeployValue("admin.default_password", out, sizeof out), 8);
    EXPECT_STREQ(out, "11112222");
    // The eight characters need a ninth byte for the terminator. The value is refused, not cut.
    EXPECT_EQ(PedDeployValue("admin.default_password", out, 8), -1) << "does not fit";
    // The value is a password and must not appear in the log, whether the lookup succeeded or
    // failed.
    EXPECT_EQ(main_log().find("11112222"), std::string::npos);
}

}  // namespace
