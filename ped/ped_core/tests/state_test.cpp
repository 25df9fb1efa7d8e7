// PED state, administrator password, the PIN-entry interval rule and the log files.
#include "ped_core/ped_err.h"
#include "ped_testroot.h"

namespace {

using pedtest::PedRoot;
using pedtest::hex;
using pedtest::unhex;

// One password record in hex: 32 bytes and then their CRC in four bytes, low byte first. The
// config file begins with two such records, 72 bytes together.
const std::string kDefaultHalf = "7CF870B15D8FB57398CB53C5FC0222685610E3437A3BF867FF7F028E49B4F65F64AD0C72";

TEST_F(PedRoot, StateUpdateAndLogonFailures) {
    // The first argument is the state and the second the logon result: 1 counts a failure, 0
    // clears the count, and 255 in either place leaves that part as it is.
    EXPECT_EQ(iPedUpdateStateInfo(2, 255), 0);
    PedStateRecord h;
    ASSERT_EQ(s_PedReadHeader(&h), 0);
    EXPECT_STREQ(h.szState, "PED NORMAL");
    EXPECT_STREQ(h.szSn, "TESTSN01");
    EXPECT_EQ(PedRuntimeState(), 2);
    // The header is stored encrypted in 128 bytes right after the two password records. Decrypted,
    // it holds 124 bytes and then their CRC, started at 0.
    std::string dec = pedtest::openssl_decipher(file(PED_CONFIG_FILE).substr(72, 128));
    EXPECT_EQ(dec.substr(0, 11), std::string("PED NORMAL\0", 11));
    EXPECT_EQ(pedtest::py_crc(dec.substr(0, 124), 0), pedtest::le32(dec, 124));

    EXPECT_EQ(iPedUpdateStateInfo(255, 1), 0);
    EXPECT_EQ(iPedUpdateStateInfo(255, 1), 0);
    // The third failure in a row changes the answer, but it is counted and stored like the two
    // before it.
    EXPECT_EQ(iPedUpdateStateInfo(255, 1), ERR_PED_LOGON_REPEAT);
    std::string cfg = file(PED_CONFIG_FILE);
    // Four bytes now follow offset 384; a file that has only seen a PIN interval entry ends there.
    ASSERT_EQ(cfg.size(), 388u);
    EXPECT_EQ(hex(cfg.substr(384, 4)), "69B687EE");
    ASSERT_EQ(s_PedReadHeader(&h), 0);
    EXPECT_EQ(h.ucLogonFailures, 3);
    EXPECT_EQ(iPedUpdateStateInfo(255, 0), 0);
    ASSERT_EQ(s_PedReadHeader(&h), 0);
    EXPECT_EQ(h.ucLogonFailures, 0);
    std::string before = file(PED_CONFIG_FILE);
    EXPECT_EQ(iPedUpdateStateInfo(255, 255), 0);
    EXPECT_EQ(iPedUpdateStateInfo(255, 0), 0);
    EXPECT_EQ(file(PED_CONFIG_FILE), before) << "nothing to change, nothing written";

    // 7 is neither of the expected values, so a call that leaves the flag untouched would show.
    uint8_t flag = 7;
    s_PedGetKeyFeature(&flag);
    EXPECT_EQ(flag, 0);
    term->ctl("prop set rt.app.key_feature_a 1");
    // This call takes the property over into the value that PedKeyFeature and s_PedGetKeyFeature
    // give.
    s_PedCheckKeyFeatureA();
    EXPECT_EQ(PedKeyFeature(), 1);
    s_PedGetKeyFeature(&flag);
    EXPECT_EQ(flag, 1);
}

TEST_F(PedRoot, AdministratorPasswordRecords) {
    uint8_t a[36], b[36];
    // The default password is reported as an error code, yet both records are filled in, so a
    // caller must not take this code as a failed read.
    EXPECT_EQ(iPedCheckupAdminPwd(a, b), ERR_PED_DEFAULT_PASSWORD);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(a), 36)), kDefaultHalf);
    std::string cfg = file(PED_CONFIG_FILE);
    EXPECT_EQ(hex(cfg.substr(0, 72)), kDefaultHalf + kDefaultHalf);
    EXPECT_EQ(pedtest::py_crc(cfg.substr(0, 32), AdminPwdCrcStart), pedtest::le32(cfg, 32));

    // Byte 33 lies in the CRC of the first record, at 32 to 35. A damaged record gives a storage
    // error and must not fall back to the default password, and no event is raised for it.
    cfg[33] ^= 0x01;
    pedtest::spit(term->path(PED_CONFIG_FILE), cfg);
    EXPECT_EQ(iPedCheckupAdminPwd(a, b), ERR_PED_STORAGE);
    EXPECT_TRUE(events().empty());

    // A missing file, unlike a damaged one, brings the default records back.
    std::filesystem::remove(term->path(PED_CONFIG_FILE));
    memset(a, 0, sizeof a);
    EXPECT_EQ(iPedCheckupAdminPwd(a, b), ERR_PED_DEFAULT_PASSWORD);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(b), 36)), kDefaultHalf);
}

TEST_F(PedRoot, DefaultPasswordFromDeploymentValues) {
    const char *base = getenv("TMPDIR");
    std::string dv = std::string(base ? base : "/tmp") + "/dv." + std::to_string(getpid());
    pedtest::spit(dv, "admin.default_password=11112222\n");
    simtest::PedOptions o;
    o.deploy = dv;
    fresh(true, o);
    // The values file can go as soon as the new root is built; the terminal has its own copy,
    // whose mode is checked at the end.
    std::filesystem::remove(dv);
    uint8_t a[36], b[36];
    // pedtool kept the records of the old file (none here): the deployed default.
    EXPECT_EQ(iPedCheckupAdminPwd(a, b), ERR_PED_DEFAULT_PASSWORD);
    EXPECT_NE(hex(std::string(reinterpret_cast<char *>(a), 36)), kDefaultHalf);
    // The first 32 bytes of a record are the SHA-256 of the password digits. The digest is put in
    // capitals to match hex(), and its first 64 characters are taken to leave out the newline.
    std::string expect = pedtest::run_cmd("printf 11112222 | openssl dgst -sha256 -hex | sed 's/.*= //'");
    std::string got = hex(std::string(reinterpret_cast<char *>(a), 32));
    for (auto &c : expect) c = static_cast<char>(toupper(c));
    EXPECT_EQ(got, expect.substr(0, 64));
    struct stat st;
    ASSERT_EQ(stat(term->path(PED_DEPLOY_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- PIN-entry interval, on the frozen virtual clock -------------------------------------------

TEST_F(PedRoot, FifthEntryWaitsForTheWindow) {
    // Entries at 0, 1, 2 and 3 s; the clock then stands at 4 s. The fifth has to wait until the
    // first is 120 s old, so 120 - 4 = 116 s are asked for.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(iPedCheckPinInputInterval(0), 0) << i;
        term->ctl("time step 1s");
    }
    EXPECT_EQ(iPedCheckPinInputInterval(0), 0);
    EXPECT_EQ(interval_wait::asked(), std::vector<int>{116});
    interval_wait::set_result(-3807);
    EXPECT_EQ(iPedCheckPinInputInterval(0), -3807) << "a cancelled wait is returned";

    // Kind 5 has stamps of its own, so the entries of kind 0 do not count here. Its fifth entry is
    // refused at once instead of waiting, and after 5 s it is allowed again. Kind 6 is past the
    // last of the six kinds, 0 to 5.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(iPedCheckPinInputInterval(5), 0);
    EXPECT_EQ(iPedCheckPinInputInterval(5), ERR_PED_INTERVAL);
    EXPECT_EQ(iPedCheckPinInputInterval(6), ERR_PED_CANCELLED);
    term->ctl("time step 5s");
    EXPECT_EQ(iPedCheckPinInputInterval(5), 0);
}

class ClockMoved : public PedRoot, public ::testing::WithParamInterface<const char *> {};

// The clock reads 10:20:34 after the four steps, and the two parameters set it exactly one hour
// ahead or back. The wait stays 116 s, so within a run the time passed is not taken from the wall
// clock.
TEST_P(ClockMoved, WaitStaysTheSame) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(iPedCheckPinInputInterval(0), 0);
        term->ctl("time step 1s");
    }
    term->ctl(std::string("time set ") + GetParam());
    EXPECT_EQ(iPedCheckPinInputInterval(0), 0);
    EXPECT_EQ(interval_wait::asked(), std::vector<int>{116});
}

INSTANTIATE_TEST_SUITE_P(Interval, ClockMoved,
                         ::testing::Values("2026-03-15T11:20:34", "2026-03-15T09:20:34"));

// A stored stamp of an earlier run lying in the future counts as just made.
TEST_F(PedRoot, FutureStampOfEarlierRunWaitsTheWholeWindow) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(iPedCheckPinInputInterval(0), 0);
    s_PedPinIntervalForget();  // a new run: only the stored stamps remain
    // The stamps were made at 10:20:30, which is now an hour ahead. Taken literally they would ask
    // for more than an hour; counted as just made they ask for 120 s.
    term->ctl("time set 2026-03-15T09:20:30");
    EXPECT_EQ(iPedCheckPinInputInterval(0), 0);
    EXPECT_EQ(interval_wait::asked(), std::vector<int>{120});
    s_PedPinIntervalForget();
    term->ctl("time set 2026-03-15T10:30:30");
    // The 120 asked for above is dropped, so the empty list speaks for the next call alone.
    interval_wait::clear();
    EXPECT_EQ(iPedCheckPinInputInterval(0), 0);
    EXPECT_TRUE(interval_wait::asked().empty()) << "ten minutes passed by the wall clock";
}

TEST_F(PedRoot, AdjustStamps) {
    // This gives a stamp of only 1800 s since 1970, smaller than the 3600 s taken off below. The
    // result must stop at 0 and not wrap round to a huge unsigned value.
    term->ctl("time set 1970-01-01T00:30:00");
    EXPECT_EQ(iPedCheckPinInputInterval(1), 0);
    term->ctl("time set 2026-03-15T10:20:30");
    EXPECT_EQ(iPedCheckPinInputInterval(1), 0);
    EXPECT_EQ(s_PedAdjustPinIntervalTime("-3600"), 0);
    s_PedPinIntervalForget();
    ASSERT_EQ(s_PedLoadPinInterval(), 0);
    std::string cfg = file(PED_CONFIG_FILE);
    // The interval table lies encrypted at offset 200. Decrypted, it has one byte per kind at the
    // start, then from offset 8 four stamps of four bytes for each kind, so kind 1 starts at 8 +
    // 16. The CRC over the first 112 bytes follows them.
    std::string t = pedtest::openssl_decipher(cfg.substr(200, 176));
    EXPECT_EQ(pedtest::py_crc(t.substr(0, 112), 0), pedtest::le32(t, 112));
    EXPECT_EQ(pedtest::le32(t, 8 + 16), 0u) << "1800 s - 3600 s";
    EXPECT_EQ(pedtest::le32(t, 8 + 16 + 4), 1773570030u - 3600u);
    EXPECT_EQ(t[2], 0) << "a fresh kind is cleared";
}

TEST_F(PedRoot, ShortConfigReadsAsResetTable) {
    // A new file ends after the password records and the header, 72 + 128 bytes, with no interval
    // table yet. Loading treats that as an empty table and not as an error, and the first entry
    // extends the file to 384 bytes.
    ASSERT_EQ(file(PED_CONFIG_FILE).size(), 200u);
    ASSERT_EQ(s_PedLoadPinInterval(), 0);
    EXPECT_EQ(iPedCheckPinInputInterval(0), 0);
    std::string cfg = file(PED_CONFIG_FILE);
    ASSERT_EQ(cfg.size(), 384u);
    std::string t = pedtest::openssl_decipher(cfg.substr(200, 176));
    EXPECT_EQ(pedtest::py_crc(t.substr(0, 112), 0), pedtest::le32(t, 112));
    // Kind 0 has lost its AB mark with its first entry; the five kinds without one keep it.
    EXPECT_EQ(hex(t.substr(0, 6)), "00ABABABABAB");
    // 1773570030 is 2026-03-15 10:20:30 UTC, where the frozen clock starts.
    EXPECT_EQ(pedtest::le32(t, 8), 1773570030u);
    // The number of stamps held for kind 0.
    EXPECT_EQ(t[104], 1);
}

// ---- logs -------------------------------------------------------------------------------------

TEST_F(PedRoot, LogLinesAndTheSizeLimit) {
    std::string log = file(PED_LOG_FILE);
    EXPECT_EQ(log, "20260315102030010000000200000000\r\n");
    // A line is 32 characters and a line end, 34 bytes. 8158 + 34 reaches 8192, so the log is cut
    // to 4062 bytes and has 4096 with the new line. One byte less gives 8191 and nothing is cut.
    std::string big(8158, 'a');
    pedtest::spit(term->path(PED_LOG_FILE), big);
    vPedLogRecord(9, 3);
    log = file(PED_LOG_FILE);
    ASSERT_EQ(log.size(), 4062u + 34u);
    EXPECT_EQ(log.substr(4062), "20260315102030010000000900000003\r\n");
    pedtest::spit(term->path(PED_LOG_FILE), std::string(8157, 'a'));
    vPedLogRecord(0, 0);
    EXPECT_EQ(file(PED_LOG_FILE).size(), 8157u + 34u) << "8157 bytes are not cut";

    std::filesystem::remove(term->path(PED_TAMPER_LOG_FILE));
    s_PedTamperLog(1, 9);
    // The tamper log writes the year with two digits and sets a bar before the two values; the
    // register log has the four-digit year and no bar.
    EXPECT_EQ(file(PED_TAMPER_LOG_FILE), "26031510203001|0000000100000009\r\n");
    s_PedTamperRegLog(0x10000000u, 2);
    EXPECT_EQ(file(PED_TAMPER_REG_LOG_FILE), "20260315102030011000000000000002\r\n");
}

TEST_F(PedRoot, OldLogsConvertRecordByRecord) {
    // An old record has 16 bytes: six for date and time, 01, a zero byte and two values of four
    // bytes, high byte first. The tamper log leaves out the zero byte and puts the bar there; the
    // other log takes all 16 bytes as 32 digits.
    std::string rec1 = unhex("2603151020300100000000010000000A");
    std::string rec2 = unhex("2603151020310100000000030000001B");
    pedtest::spit(term->path("/data/tmp/ped_attack_log"), rec1 + rec2);
    EXPECT_EQ(iChangLogToTxt("/data/tmp/ped_attack_log", PED_TAMPER_LOG_FILE), 0);
    EXPECT_EQ(file(PED_TAMPER_LOG_FILE),
              "26031510203001|000000010000000A\r\n26031510203101|000000030000001B\r\n");

    std::string many;
    for (int i = 0; i < 300; ++i) many += rec2;
    pedtest::spit(term->path("/data/tmp/ped_log"), many + "partial");
    EXPECT_EQ(iChangLogToTxt("/data/tmp/ped_log", PED_LOG_FILE), 0);
    std::string out = file(PED_LOG_FILE);
    // 300 lines make 10200 bytes, more than the size at which vPedLogRecord cuts the log: the
    // conversion keeps them all.
    ASSERT_EQ(out.size(), 300u * 34u) << "every whole record, the partial one dropped";
    EXPECT_EQ(out.substr(0, 34), "2603151020310100000000030000001B\r\n");
    EXPECT_EQ(iChangLogToTxt("/data/tmp/none", PED_LOG_FILE), -1);
}

TEST_F(PedRoot, PedTagLines) {
    vPedLog("PED WRITE %s[%d], ret=%d", "TYPE_TMK", 6, 0);
    EXPECT_NE(ped_log().find("PED WRITE TYPE_TMK[6], ret=0"), std::string::npos);
}

}  // namespace

namespace {

TEST(PedHeader, VersionTexts) {
    struct {
        const char *text;
        // Malformed and null texts give the same -1 as an older version, so a caller cannot tell
        // the two apart. The whole text must fit: 1.3a is not read as 1.3.
        int result;
    } cases[] = {{"1.3", 0}, {"1.2", -1}, {"1.4", 1}, {"2.0", 1}, {"0.9", -1}, {"1.3a", -1}, {"13", -1}, {"", -1}};
    for (const auto &c : cases) EXPECT_EQ(s_PedCheckVersion(c.text), c.result) << c.text;
    EXPECT_EQ(s_PedCheckVersion(nullptr), -1);
}

TEST_F(PedRoot, SerialNumberInTheHeader) {
    char sn[40];
    ASSERT_EQ(s_PedReadLastSn(sn), 0);
    EXPECT_STREQ(sn, "TESTSN01");
    EXPECT_EQ(s_PedSaveCurSn("SERIAL-0123456789-0123456789-ABCDEF"), 0);
    ASSERT_EQ(s_PedReadLastSn(sn), 0);
    EXPECT_STREQ(sn, "SERIAL-0123456789-0123456789-AB") << "the field keeps 31 characters and its end";
    PedStateRecord h;
    EXPECT_EQ(s_PedReadHeader(&h), 0);
    // A damaged header: the CRC check fails, the serial-number reader does not check it.
    std::string cfg = file(PED_CONFIG_FILE);
    // One flipped bit in the encrypted header is enough for the CRC to fail after decryption.
    // Saving a serial number then fails with the same error.
    cfg[72 + 120] ^= 1;
    pedtest::spit(term->path(PED_CONFIG_FILE), cfg);
    EXPECT_EQ(s_PedReadHeader(&h), ERR_PED_CRC);
    EXPECT_EQ(s_PedSaveCurSn("X"), ERR_PED_CRC);
}

}  // namespace
