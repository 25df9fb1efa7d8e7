// The nvram store on the simulated flash, and the services' nvram requests, in this process.
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "corehost/nvram.h"
#include "corehost/services.h"
#include "corehost_fixture.h"

namespace {

using chtest::slurp;

constexpr size_t kRecordAt = 0x20000;

// The CRC from its definition, bit by bit: reflected polynomial 0xAB, start 0xFF, no final
// inversion.
uint8_t crc_by_bits(const std::string &bytes) {
    uint8_t crc = 0xFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0xAB) : crc >> 1;
    }
    return crc;
}

std::string hex(const std::string &b) {
    std::string out;
    char buf[4];
    for (unsigned char c : b) {
        snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

class Nvram : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        image_path = term.ctl("mtd image nvram_fac");
        image_path.erase(image_path.find_last_not_of('\n') + 1);
    }
    void TearDown() override { nvram_release(); }
    std::string image() { return slurp(image_path); }
    std::string record() { return image().substr(kRecordAt); }
    void poke(size_t off, uint8_t v) {
        std::string img = image();
        img[off] = static_cast<char>(v);
        chtest::spit(image_path, img);
    }
    // The store's own messages (standard output) of one call.
    template <class F>
    std::string stdout_of(F f) {
        testing::internal::CaptureStdout();
        f();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    std::string saved_copy() { return term.path(NVRAM_SAVED_COPY); }
    std::string get(const char *key) {
        char out[521] = {};
        int r = corehost::getprop_nvram(key, out);
        return r == 0 ? std::string(out) : "<" + std::to_string(r) + ">";
    }
    simtest::Terminal term;
    std::string image_path;
};

TEST(NvramCrc, TableMatchesTheDefinition) {
    EXPECT_EQ(crc_by_bits("123456789"), 0x7F);
    std::mt19937 rng(7);
    for (size_t len : {0, 1, 9, 300}) {
        std::string s(len, '\0');
        for (char &c : s) c = static_cast<char>(rng());
        EXPECT_EQ(nvram_crc8(reinterpret_cast<const uint8_t *>(s.data()), s.size()), crc_by_bits(s))
            << len;
    }
}

TEST_F(Nvram, FirstRecordOnABlankPartitionIsByteExact) {
    ASSERT_EQ(corehost::set_autostartup_feature("0x00000001"), 0);
    std::string rec = record();
    ASSERT_EQ(rec.size(), 0x20000u);
    EXPECT_EQ(hex(rec.substr(0, 20)), "464C53482C000000C70100000000000000000000");
    EXPECT_EQ(rec.substr(20, 19), std::string("feature=0x00000001\0", 19));
    EXPECT_EQ(rec.substr(39, 5), std::string(5, '\0'));
    EXPECT_EQ(rec.substr(44), std::string(0x20000 - 44, '\xFF'));
    EXPECT_EQ(static_cast<uint8_t>(rec[8]), crc_by_bits(rec.substr(9, 44 - 9)));
    // The first half of the partition is not touched.
    EXPECT_EQ(image().substr(0, kRecordAt), std::string(kRecordAt, '\xFF'));
    EXPECT_EQ(get("feature"), "0x00000001");
}

TEST_F(Nvram, BucketOrderReversesAtEachReload) {
    ASSERT_EQ(nvram_bucket("k0"), 26u);
    ASSERT_EQ(nvram_bucket("k74"), 26u);
    ASSERT_EQ(corehost::setprop_nvram("k0", "a"), 0);
    ASSERT_EQ(corehost::setprop_nvram("k74", "b"), 0);
    EXPECT_EQ(record().substr(20, 11), std::string("k74=b\0k0=a\0", 11));
    ASSERT_EQ(corehost::setprop_nvram("zz", "c"), 0);
    std::string rec = record();
    EXPECT_LT(rec.find(std::string("k0=a\0", 5)), rec.find(std::string("k74=b\0", 6)));
    // Setting a name again keeps one entry with the last value.
    ASSERT_EQ(corehost::setprop_nvram("k0", "x"), 0);
    rec = record();
    EXPECT_EQ(rec.find("k0=a"), std::string::npos);
    EXPECT_NE(rec.find("k0=x"), std::string::npos);
    EXPECT_EQ(get("k74"), "b");
}

TEST_F(Nvram, LookupsNeedTheWholeName) {
    ASSERT_EQ(corehost::set_autostartup_feature("0x00000002"), 0);
    EXPECT_EQ(get("feature"), "0x00000002");
    EXPECT_EQ(get("feat"), "<-3>");
    EXPECT_EQ(get("feature=0x"), "<-3>");
    EXPECT_EQ(get(""), "<-1>");
    ASSERT_EQ(nvram_init(), 0);
    EXPECT_EQ(nvram_get("feat"), nullptr);
    EXPECT_EQ(nvram_unset("feat"), -1);
    EXPECT_EQ(nvram_unset("feature"), 0);
    EXPECT_EQ(nvram_get("feature"), nullptr);
}

// A record whose CRC does not hold is an error, not a store: without a saved copy the load fails
// (the services answer -2); with one, the saved copy is taken and written back to the block.
TEST_F(Nvram, AlteredCrcIsRefused) {
    ASSERT_EQ(corehost::set_autostartup_feature("0x00000001"), 0);
    const std::string good = image();
    ASSERT_EQ(slurp(saved_copy()), record().substr(0, 44)) << "the commit saved its record first";
    poke(kRecordAt + 8, 0x11);
    std::string out = stdout_of([] { EXPECT_EQ(nvram_init(), 0); });
    EXPECT_NE(out.find("nvram restored from its saved copy"), std::string::npos) << out;
    EXPECT_STREQ(nvram_get("feature"), "0x00000001");
    EXPECT_TRUE(image() == good) << "the block was written back";
    nvram_release();
    poke(kRecordAt + 8, 0x11);
    std::filesystem::remove(saved_copy());
    out = stdout_of([] { EXPECT_EQ(nvram_init(), NVRAM_INIT_FAIL); });
    EXPECT_NE(out.find("nvram CRC: computed c7, stored 11\r\n"), std::string::npos) << out;
    EXPECT_EQ(nvram_get("feature"), nullptr);
    EXPECT_EQ(get("feature"), "<-2>");
}

TEST_F(Nvram, BlankAndBrokenRecords) {
    std::string out = stdout_of([] { EXPECT_EQ(nvram_init(), 0); });
    EXPECT_NE(out.find("nvram is a virgin\r"), std::string::npos);
    nvram_release();
    // A length beyond the block, no saved copy: the load fails.
    ASSERT_EQ(corehost::set_autostartup_feature("0x00000001"), 0);
    std::filesystem::remove(saved_copy());
    poke(kRecordAt + 6, 0x04);  // length 0x4002C
    out = stdout_of([] { EXPECT_EQ(nvram_init(), NVRAM_INIT_FAIL); });
    EXPECT_NE(out.find("nvram len larger partsize \r"), std::string::npos);
    EXPECT_EQ(corehost::setprop_nvram("k", "v"), NVRAM_SVC_INIT_ERR);
    EXPECT_EQ(get("k"), "<-2>");
    // A block that is neither a record nor erased, no saved copy: the same.
    poke(kRecordAt, 0x00);
    EXPECT_EQ(get("k"), "<-2>");
}

// What a power cut in the saved-copy steps leaves: a temporary file cut short, or a saved copy
// newer than the block (cut before the erase). The block's whole record is taken; the next
// commit runs.
TEST_F(Nvram, CutsBeforeTheEraseKeepTheBlock) {
    ASSERT_EQ(corehost::setprop_nvram("sn", "SN123456"), 0);
    const std::string old = record();
    chtest::spit(saved_copy() + ".tmp", old.substr(0, 17));
    EXPECT_EQ(get("sn"), "SN123456");
    EXPECT_TRUE(record() == old);
    // A saved copy of a newer record, the block not yet erased.
    ASSERT_EQ(corehost::setprop_nvram("feature", "0x00000002"), 0);
    const std::string newer = slurp(saved_copy());
    chtest::spit(image_path, image().substr(0, kRecordAt) + old);
    chtest::spit(saved_copy(), newer);
    EXPECT_EQ(get("sn"), "SN123456");
    EXPECT_EQ(get("feature"), "<-3>") << "the old record";
    ASSERT_EQ(corehost::setprop_nvram("feature", "0x00000001"), 0);
    EXPECT_EQ(get("feature"), "0x00000001");
    EXPECT_FALSE(std::filesystem::exists(saved_copy() + ".tmp"));
    struct stat st;
    ASSERT_EQ(stat(saved_copy().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "root-only";
}

TEST_F(Nvram, MissingPartitionTable) {
    term.ctl("mtd table other:40000:20000");
    std::string out = stdout_of([] { EXPECT_EQ(nvram_init(), NVRAM_INIT_FAIL); });
    EXPECT_NE(out.find("mtd_find_partition_by_name(nvram_fac)"), std::string::npos) << out;
    std::filesystem::remove(term.path("/proc/mtd"));
    out = stdout_of([] { EXPECT_EQ(nvram_init(), NVRAM_INIT_FAIL); });
    EXPECT_NE(out.find("No such file or directory "), std::string::npos) << out;
}

TEST_F(Nvram, CommitsThatCannotBeWrittenKeepTheOldRecord) {
    ASSERT_EQ(corehost::set_autostartup_feature("0x00000001"), 0);
    ASSERT_EQ(corehost::setprop_nvram("sn", "SN123456"), 0);
    const std::string before = record();
    // Too long for one erase block.
    EXPECT_EQ(corehost::setprop_nvram("big", std::string(0x20000, 'v').c_str()),
              NVRAM_SVC_COMMIT_ERR);
    EXPECT_EQ(record(), before);
    // A block whose writes no longer stick: the commit reports the loss, the saved copy keeps
    // every entry.
    term.ctl("mtd turnbad nvram_fac 1");
    EXPECT_EQ(corehost::setprop_nvram("k", "v"), NVRAM_SVC_COMMIT_ERR);
    EXPECT_EQ(get("sn"), "SN123456");
    EXPECT_EQ(corehost::set_autostartup_feature("0x00000002"), NVRAM_COMMIT_FAIL);
    EXPECT_EQ(get("sn"), "SN123456");
    EXPECT_EQ(get("feature"), "0x00000002");
}

TEST(OsType, FirstLineOfSysVersion) {
    simtest::Terminal term;
    term.use_here();
    EXPECT_EQ(corehost::read_os_type(), -1);
    const struct {
        const char *text;
        int type;
    } cases[] = {{"2.4.1\n", 1}, {"2.5", 2}, {"2.5.3 build 7\n", 2}, {"2.6\n", 3}, {"2.7\n", 4},
                 {"3.0\n", 3}, {"", 3}};
    for (const auto &c : cases) {
        chtest::spit(term.path("/startup/sys_version"), c.text);
        EXPECT_EQ(corehost::read_os_type(), c.type) << c.text;
    }
}

}  // namespace
