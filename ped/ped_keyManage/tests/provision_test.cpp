// What pedtool provision leaves, byte for byte.
#include "ks_util.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"

namespace {

using pedtest::PedRoot;
using pedtest::hex;

TEST_F(PedRoot, ProvisionedRootByteForByte) {
    // Skips 5 characters of leading text and takes 64 hex digits, which are 32 bytes: 00 18, the
    // 24 bytes 00 to 17, and six more.
    EXPECT_EQ(term->ctl("bbl show").substr(5, 64),
              "0018000102030405060708090A0B0C0D0E0F10111213141516170000372A6762");

    const char *paths[32];
    int sizes[32];
    int n = PedFormatList(paths, sizes, 32);
    // This has to be an ASSERT, since n bounds the loop over both arrays.
    ASSERT_EQ(n, 26);
    for (int i = 0; i < n; ++i) EXPECT_EQ(file(paths[i]).size(), static_cast<size_t>(sizes[i])) << paths[i];

    // Record size times slot count gives the area checked in each file: 48 * 100 = 4800 bytes for
    // PED_TMK_FILE, 1280 * 20 = 25600 for PED_RSA_FILE.
    struct Store {
        const char *file;
        size_t record;
        int slots;
    } stores[] = {{PED_TLK_FILE, 48, 10},     {PED_TMK_FILE, 48, 100},     {PED_TWK_FILE, 48, 100},
                  {PED_RFU_FILE, 48, 1},      {PED_AES_FILE, 48, 100},     {PED_AES_TLK_FILE, 48, 10},
                  {PED_AES_TMK_FILE, 48, 100}, {PED_SM4_TMK_FILE, 48, 100}, {PED_SM4_TWK_FILE, 48, 100},
                  {PED_RSA_FILE, 1280, 20},   {PED_SM2_FILE, 272, 20}};
    for (const Store &s : stores) {
        std::string enc = file(s.file);
        std::string tmpl = file(std::string(s.file) + "_init_keys");
        EXPECT_EQ(enc.substr(0, s.record * s.slots), tmpl.substr(0, s.record * s.slots)) << s.file;
        // Chaining restarts from the IV at every record, so each slot can be compared without its
        // neighbours.
        std::string dec = kstest::decipher_records(enc.substr(0, s.record * s.slots), s.record);
        for (int slot = 0; slot < s.slots; ++slot) {
            std::string r = dec.substr(slot * s.record, s.record);
            std::string want = kstest::empty_record(s.record, slot);
            // The last four bytes of a record are a little-endian CRC, started at 0, over
            // everything before them: 44 of 48 bytes. It is checked for the first and last slot;
            // the slots between have only their body compared.
            if (slot == 0 || slot == s.slots - 1) {
                uint32_t crc = pedtest::py_crc(want.substr(0, s.record - 4), 0);
                EXPECT_EQ(pedtest::le32(r, s.record - 4), crc) << s.file << slot;
            }
            // empty_record() leaves the CRC field zero, so the comparison must stop four bytes
            // short.
            EXPECT_EQ(r.substr(0, s.record - 4), want.substr(0, s.record - 4)) << s.file << " slot " << slot;
        }
    }
    // 4752 is 99 * 48, the room of the 99 slots after slot 0.
    EXPECT_EQ(file(PED_RFU_FILE).substr(48), std::string(4752, '\xFF')) << "only slot 0 of RFU_DATA is made";
    // Offset 240 is 5 * 48, so this is the whole enciphered record of slot 5.
    EXPECT_EQ(hex(file(PED_TMK_FILE).substr(240, 48)),
              "82B7D16572C0D4E4C191938D2D3B4B1FD6EB4C9B8B929C4B5B4CF0F208438DCD699D7149BF4C27A9076AA1D5FD785E25");

    std::string cfg = file(PED_CONFIG_FILE);
    // The 200 bytes are two equal 36-byte administrator records, each 32 bytes and a CRC, followed
    // by a 128-byte enciphered header.
    ASSERT_EQ(cfg.size(), 200u);
    const std::string half = "7CF870B15D8FB57398CB53C5FC0222685610E3437A3BF867FF7F028E49B4F65F64AD0C72";
    EXPECT_EQ(hex(cfg.substr(0, 72)), half + half);
    std::string h = pedtest::openssl_decipher(cfg.substr(72, 128));
    // The explicit length 10 brings the terminating zero into the comparison; without it the
    // string would end at the K.
    EXPECT_EQ(h.substr(0, 10), std::string("PED BLANK\0", 10));
    EXPECT_EQ(h.substr(16, 4), std::string("1.3\0", 4));
    // Read as little-endian 16-bit numbers these are 10, 100, 100, 100, 20, 1, 10, 10, 30, 5, 5,
    // 5.
    EXPECT_EQ(hex(h.substr(32, 24)), "0A00640064006400140001000A000A001E00050005000500");
    EXPECT_EQ(h.substr(56, 9), std::string("TESTSN01\0", 9));
    EXPECT_EQ(hex(h.substr(88, 2)), "6400");
    EXPECT_EQ(hex(h.substr(92, 6)), "640064001400");
    EXPECT_EQ(h[98], 0);
    // The header ends with its own CRC, stored at 124 and taken over the 124 bytes before it.
    EXPECT_EQ(pedtest::py_crc(h.substr(0, 124), 0), pedtest::le32(h, 124));

    // Each log must hold exactly one line, CR LF included. The time stamps are literals, so this
    // passes only while the terminal runs on a fixed clock.
    EXPECT_EQ(file("/data/tmp/ped_log.txt"), "20260315102030010000000200000000\r\n");
    EXPECT_EQ(file("/data/tmp/ped_tamper_log.txt"), "26031510203001|0000000200000000\r\n");
}

TEST_F(PedRoot, ProvisionAtLevelThreeAndWithOneSeed) {
    auto snapshot = [&] {
        std::string all;
        const char *paths[32];
        int n = PedFormatList(paths, nullptr, 32);
        for (int i = 0; i < n; ++i) all += file(paths[i]);
        return all + file(PED_CONFIG_FILE);
    };
    simtest::PedOptions random_key;
    random_key.sek = "";
    fresh(false);
    simtest::provisionPed(*term, random_key);
    // Has to be taken before the next fresh(), which starts over with a new terminal.
    std::string one = snapshot();
    fresh(false);
    simtest::provisionPed(*term, random_key);
    EXPECT_EQ(snapshot(), one) << "one seed, one set of key files";

    fresh(true, {}, {"ro.fac.drovak_debug_level 3"});
    // At this level the 32 bytes that the first test finds through "bbl show" are in a file, and
    // "bbl show" gives zeros. Slot 5 still begins with the same enciphered bytes, so the key
    // itself is unchanged.
    EXPECT_EQ(hex(file("/data/security/SEK_TMP_FILE")),
              "0018000102030405060708090A0B0C0D0E0F10111213141516170000372A6762");
    EXPECT_EQ(term->ctl("bbl show").substr(5, 128), std::string(128, '0'));
    EXPECT_EQ(hex(file(PED_TMK_FILE).substr(240, 48)).substr(0, 8), "82B7D165");
}

TEST_F(PedRoot, ProvisionKeepsAdministratorRecordsAndRefusesBadOptions) {
    std::string cfg = file(PED_CONFIG_FILE);
    cfg.replace(0, 4, "\x11\x22\x33\x44");
    // A record of its own (CRC made right): kept through a new provisioning.
    std::string a = cfg.substr(0, 32);
    // Administrator records start their CRC from AdminPwdCrcStart, unlike key records and the
    // header, which start from 0. It is stored low byte first: 0xA1B2C3D4 becomes D4 C3 B2 A1.
    uint32_t crc = pedtest::py_crc(a, AdminPwdCrcStart);
    for (int i = 0; i < 4; ++i) cfg[32 + i] = static_cast<char>(crc >> (8 * i));
    pedtest::spit(term->path(PED_CONFIG_FILE), cfg);
    simtest::PedOptions o;
    o.sek = pedtest::kSekHex;
    o.state = "normal";
    o.key_feature = true;
    // Runs on the same terminal without fresh(), so it meets the edited file. The first 36 bytes
    // must survive while the header is rewritten with the new state and feature byte.
    simtest::provisionPed(*term, o);
    std::string now = file(PED_CONFIG_FILE);
    EXPECT_EQ(now.substr(0, 36), cfg.substr(0, 36));
    std::string h = pedtest::openssl_decipher(now.substr(72, 128));
    EXPECT_EQ(h.substr(0, 11), std::string("PED NORMAL\0", 11));
    EXPECT_EQ(h[98], 1);

    auto r = term->run({simtest::bin("pedtool"), "provision", "--state", "odd"});
    EXPECT_EQ(r.status, 2);
    // 0011 is only two bytes, where AES-192 takes a 24-byte key.
    r = term->run({simtest::bin("pedtool"), "provision", "--sek", "0011"});
    EXPECT_EQ(r.status, 2);
}

}  // namespace
