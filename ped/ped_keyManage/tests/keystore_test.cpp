// The key stores on a provisioned terminal: records on disk, integrity checks and their tamper
// events, the uniqueness rule, and that no key ever reaches a file in the clear.
#include <dirent.h>

#include <algorithm>
#include <cctype>

#include "ks_util.h"
#include "ped_core/ped_err.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_rsa_sm.h"

namespace {

using pedtest::hex;
using pedtest::unhex;
using Events = std::vector<std::pair<int, int>>;

// Base of the key store tests. It builds records, and it changes the stored files directly, behind
// the back of the code under test, so that the next read meets damaged or moved data.
class KeyStore : public pedtest::PedRoot {
  public:
    void SetUp() override {
        fresh();
        // Builds the fingerprint table for the new root. Without it writes still succeed but leave
        // no fingerprints, and the tests below that look at table entries would fail.
        ASSERT_EQ(iInitMkskKcvTab(), 0);
    }

    // The record is zeroed first, so bytes behind a short key have a known value and count the
    // same in each CRC and comparison. The slot number stays 0; the SM4 calls read it from the
    // record, so those tests set it themselves.
    static PedKeyRecord key(int type, const std::string &hexkey) {
        PedKeyRecord r;
        memset(&r, 0, sizeof r);
        r.ucKeyType = static_cast<uint8_t>(type);
        std::string k = unhex(hexkey);
        r.ucKeyLen = static_cast<uint8_t>(k.size());
        memcpy(r.aucKey, k.data(), k.size());
        return r;
    }

    // Changes stored bytes of a file in place.
    void poke(const char *path, size_t at, const std::string &bytes) {
        std::string f = file(path);
        // Replaces as many bytes as it removes, so the file keeps its length and all later records
        // stay in place.
        f.replace(at, bytes.size(), bytes);
        pedtest::spit(term->path(path), f);
    }
    void flip(const char *path, size_t at) {
        std::string f = file(path);
        // XOR with a nonzero value always changes the byte, whatever the cipher text holds, so the
        // damage can never be a write of the same value.
        f[at] = static_cast<char>(f[at] ^ 0x5A);
        pedtest::spit(term->path(path), f);
    }
    // Moves a whole valid record, CRC included, to another slot. Only the slot number stored
    // inside the record can give it away.
    void copy_slot(const char *path, size_t record, int from, int to) {
        std::string f = file(path);
        poke(path, to * record, f.substr(from * record, record));
    }
};

const std::string kTmk = "0123456789ABCDEFFEDCBA9876543210";

// Follows one key through its life: the exact bytes on disk, the plain record, the read back, the
// fingerprint and the erase.
TEST_F(KeyStore, MasterKeyRecordOnDisk) {
    PedKeyRecord r = key(TYPE_TMK, kTmk);
    ASSERT_EQ(iWriteMkskKey(&r, 5), 0);
    // Slot 5 starts at 5 * 48 = 240. The log line below counts from 1 and shows the same slot as
    // 6.
    EXPECT_EQ(hex(file(PED_TMK_FILE).substr(240, 48)),
              "B62575B8FE1FED4E52A554C60852B2B4B57B016078DE8431C6ACFE3DB582B7573CB16C16652134F89A8486402BB9E72E");
    EXPECT_NE(ped_log().find("PED WRITE TYPE_TMK[6], ret=0"), std::string::npos);
    std::string dec = kstest::decipher_records(file(PED_TMK_FILE).substr(240, 48), 48);
    // The plain record starts with the slot (05), the type (02) and the key length (10 hex, which
    // is 16), followed by the key: 3 + 16 = 19 bytes.
    EXPECT_EQ(hex(dec.substr(0, 19)), "050210" + kTmk);
    // The last four bytes hold the CRC of the 44 before them, lowest byte first.
    EXPECT_EQ(pedtest::py_crc(dec.substr(0, 44), 0), pedtest::le32(dec, 44));

    PedKeyRecord back;
    ASSERT_EQ(iReadMkskKey(TYPE_TMK, &back, 5), 0);
    EXPECT_EQ(memcmp(&back, &r, 44), 0);
    EXPECT_EQ(iCheckIfKeyExist(TYPE_TMK, 5), 0);
    EXPECT_EQ(iCheckIfKeyExist(TYPE_TMK, 6), ERR_PED_KEY_EMPTY);
    uint8_t e[3];
    // The table has three bytes per slot. The ten TLK slots take the first 30 bytes, so TMK slot 5
    // is at 30 + 15 = 45. FFFFFF marks a slot without a key.
    ASSERT_EQ(PedKcvTabEntry(30 + 5 * 3, e), 0);
    EXPECT_NE(hex(std::string(reinterpret_cast<char *>(e), 3)), "FFFFFF");

    EXPECT_EQ(iEraseMkskKey(TYPE_TMK, 5), 0);
    EXPECT_EQ(iReadMkskKey(TYPE_TMK, &back, 5), ERR_PED_KEY_EMPTY);
    ASSERT_EQ(PedKcvTabEntry(30 + 5 * 3, e), 0);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(e), 3)), "FFFFFF");
    EXPECT_NE(ped_log().find("PED ERASE TYPE_TMK[6], ret=0"), std::string::npos);
    // Reading an empty slot is a normal result and must not raise a tamper event.
    EXPECT_TRUE(events().empty());
}

TEST_F(KeyStore, TypesAndSlots) {
    PedKeyRecord r = key(TYPE_RFU, kTmk);
    // This type has one slot only, so index 1 is already outside; TLK has ten and TWK a hundred.
    EXPECT_EQ(iWriteMkskKey(&r, 1), ERR_PED_KEY_INDEX);
    EXPECT_EQ(iWriteMkskKey(&r, 0), 0);
    r = key(TYPE_TLK, kTmk);
    EXPECT_EQ(iWriteMkskKey(&r, 10), ERR_PED_KEY_INDEX);
    r = key(9, kTmk);
    EXPECT_EQ(iWriteMkskKey(&r, 0), ERR_PED_KEY_TYPE_ERR);
    EXPECT_NE(main_log().find("ERR: iCheckKeyTypeId invalid ucKeyType=9 ucKeyID=0"), std::string::npos);
    PedKeyRecord back;
    EXPECT_EQ(iReadMkskKey(TYPE_TWK, &back, 100), ERR_PED_KEY_INDEX);

    // AES: type 37 reads from the working-key file but cannot be written.
    r = key(TYPE_AES_TPK, "00112233445566778899AABBCCDDEEFF0011223344556677");
    ASSERT_EQ(iWriteAesKey(&r, 7), 0);
    EXPECT_EQ(iReadAesKey(37, &back, 7), 0);
    // The record comes back with its own type, not with the type asked for, so a caller who cares
    // has to look at the record.
    EXPECT_EQ(back.ucKeyType, TYPE_AES_TPK);
    r.ucKeyType = 37;
    EXPECT_EQ(iWriteAesKey(&r, 7), ERR_PED_KEY_TYPE_ERR);
    r.ucKeyType = TYPE_AES_TLK;
    EXPECT_EQ(iWriteAesKey(&r, 10), ERR_PED_KEY_INDEX);

    // SM4: the master key shares TMK_DATA with the TDES master keys.
    r = key(TYPE_SM4_TMK, kTmk);
    r.ucKeyID = 3;
    ASSERT_EQ(iWriteSM4Key(&r), 0);
    // Reading the slot as a TDES master key succeeds and returns the SM4 record, so a key of one
    // kind overwrites a key of the other in the same slot.
    ASSERT_EQ(iReadMkskKey(TYPE_TMK, &back, 3), 0);
    EXPECT_EQ(back.ucKeyType, TYPE_SM4_TMK);
    r = key(52, kTmk);
    r.ucKeyID = 5;
    ASSERT_EQ(iWriteSM4Key(&r), 0);
    // TYPE_SM4_TWK serves to read any working key of the file, here one of type 52. As the type of
    // a key to be written it is refused below.
    EXPECT_EQ(iReadSM4Key(TYPE_SM4_TWK, 5, &back), 0);
    EXPECT_EQ(back.ucKeyType, 52);
    r.ucKeyType = TYPE_SM4_TWK;
    EXPECT_EQ(iWriteSM4Key(&r), ERR_PED_KEY_TYPE_ERR);
    EXPECT_EQ(iWriteSM4Key(nullptr), ERR_PED_BAD_ARG);
    EXPECT_EQ(iReadSM4Key(51, 100, &back), ERR_PED_KEY_INDEX);

    // APCA: argument checks only (nothing reaches the store in this version).
    EXPECT_EQ(iReadWpKey(12, &back, 0), ERR_PED_KEY_TYPE_ERR);
    EXPECT_EQ(iReadWpKey(WP_TYPE_KTK, &back, 1), ERR_PED_KEY_INDEX);
    EXPECT_EQ(iWriteWpKey(WP_TYPE_KTM, &back, 10), ERR_PED_KEY_INDEX);
    EXPECT_EQ(iEraseWpKey(-1, 0), ERR_PED_KEY_TYPE_ERR);
    EXPECT_EQ(iEraseWpKey(WP_TYPE_KHASH, 5), ERR_PED_KEY_INDEX);
}

// One row of the integrity table: put keys in, damage the file, read slot 4, then compare the
// return code and the complete list of events. An empty list means that the read must raise none.
struct Damage {
    const char *name;
    std::function<void(KeyStore &)> write;   // puts a key into slot 3 and 4
    std::function<void(KeyStore &)> damage;
    std::function<int()> read;                // reads slot 4
    int result;
    Events events;
};

// Builds a record that the store accepts; it is not a usable RSA key. The modulus is always 128
// filled bytes, so passing 0 bits changes the stated size only.
PedRsaKeyRecord rsa_record(int modulus_bits) {
    PedRsaKeyRecord r;
    memset(&r, 0, sizeof r);
    r.ucKeyType = TYPE_RSA;
    PedPutLe32(static_cast<uint32_t>(modulus_bits), r.aucModulusBits);
    memset(r.aucModulus, 0xA5, 128);
    PedPutLe32(17, r.aucExponentBits);
    r.aucExponent[0] = 1;
    return r;
}

class KeyDamage : public KeyStore, public ::testing::WithParamInterface<int> {};

// The table is built anew on each call and only creates function objects, so it can be called
// while tests are being registered, before any terminal exists.
std::vector<Damage> damages() {
    auto tmk = [](KeyStore &) {
        // Two slots are filled so that the copy rows have a valid record in slot 3 to put over
        // slot 4. The slot number in the key makes the two values differ.
        for (int s : {3, 4}) {
            PedKeyRecord r;
            memset(&r, 0, sizeof r);
            r.ucKeyType = TYPE_TMK;
            r.ucKeyLen = 16;
            r.aucKey[0] = static_cast<uint8_t>(s);
            ASSERT_EQ(iWriteMkskKey(&r, s), 0);
        }
    };
    auto aes = [](KeyStore &) {
        for (int s : {3, 4}) {
            PedKeyRecord r;
            memset(&r, 0, sizeof r);
            r.ucKeyType = TYPE_AES_TMK;
            r.ucKeyLen = 16;
            r.aucKey[1] = static_cast<uint8_t>(s);
            ASSERT_EQ(iWriteAesKey(&r, s), 0);
        }
    };
    auto rsa = [](KeyStore &) {
        for (int s : {3, 4}) {
            PedRsaKeyRecord r = rsa_record(1024);
            ASSERT_EQ(iWriteRsaKey(&r, s), 0);
        }
    };
    auto sm4 = [](KeyStore &) {
        for (int s : {3, 4}) {
            PedKeyRecord r;
            memset(&r, 0, sizeof r);
            // The SM4 write has no slot argument; the slot is taken from the record.
            r.ucKeyID = static_cast<uint8_t>(s);
            r.ucKeyType = 51;
            r.ucKeyLen = 16;
            ASSERT_EQ(iWriteSM4Key(&r), 0);
        }
    };
    auto sm2 = [](KeyStore &) {
        for (int s : {3, 4}) {
            PedSm2KeyRecord r;
            memset(&r, 0x11, sizeof r);
            r.ucKeyType = 97;
            ASSERT_EQ(iWriteSm2Key(&r, s), 0);
        }
    };
    auto none = [](KeyStore &) {};
    auto read_tmk = [] { PedKeyRecord r; return iReadMkskKey(TYPE_TMK, &r, 4); };
    auto read_aes = [] { PedKeyRecord r; return iReadAesKey(TYPE_AES_TMK, &r, 4); };
    auto read_rsa = [] {
        PedRsaKeyRecord r;
        // Filled with a value other than zero, so that the zeros checked after a failed read can
        // only come from the read itself.
        memset(&r, 0x77, sizeof r);
        int ret = iReadRsaKey(&r, 4);
        if (ret != 0) {
            static const PedRsaKeyRecord zero = {};
            EXPECT_EQ(memcmp(&r, &zero, sizeof r), 0) << "the buffer is wiped";
        }
        return ret;
    };
    auto read_sm4 = [] { PedKeyRecord r; return iReadSM4Key(51, 4, &r); };
    auto read_sm2 = [] { PedSm2KeyRecord r; return iReadSm2Key(&r, 4); };
    auto flip_at = [](const char *f, size_t at) { return [f, at](KeyStore &k) { k.flip(f, at); }; };
    auto copy = [](const char *f, size_t rec) { return [f, rec](KeyStore &k) { k.copy_slot(f, rec, 3, 4); }; };
    // The place of the flipped byte selects the check that fails. Byte 2 of a TMK record spoils
    // the stored slot number and gives event 8; byte 40 leaves the number readable and breaks only
    // the CRC, which gives event 9. Empty slots return -3801 without any event.
    return {
        {"mksk_flip_crc", tmk, flip_at(PED_TMK_FILE, 4 * 48 + 40), read_tmk, -3819, {{1, 9}}},
        {"mksk_flip_id", tmk, flip_at(PED_TMK_FILE, 4 * 48 + 2), read_tmk, -3819, {{1, 8}}},
        {"mksk_copied", tmk, copy(PED_TMK_FILE, 48), read_tmk, -3819, {{1, 8}}},
        {"aes_id", aes, copy(PED_AES_TMK_FILE, 48), read_aes, -3819, {{1, 25}}},
        {"aes_crc", aes, flip_at(PED_AES_TMK_FILE, 4 * 48 + 33), read_aes, -3819, {{1, 26}}},
        {"rsa_id", rsa, copy(PED_RSA_FILE, 1280), read_rsa, -3819, {{1, 17}}},
        {"rsa_crc", rsa, flip_at(PED_RSA_FILE, 4 * 1280 + 1270), read_rsa, -3819, {{1, 18}}},
        {"rsa_no_modulus",
         [](KeyStore &) {
             // This record is intact and passes the slot and CRC checks. It is refused with -3821
             // for its zero modulus size, which is no sign of tampering, so no event is expected.
             PedRsaKeyRecord r = rsa_record(0);
             ASSERT_EQ(iWriteRsaKey(&r, 4), 0);
         },
         none, read_rsa, -3821, {}},
        {"sm4_id", sm4, copy(PED_SM4_TWK_FILE, 48), read_sm4, -3819, {{1, 28}}},
        {"sm4_crc", sm4, flip_at(PED_SM4_TWK_FILE, 4 * 48 + 40), read_sm4, -3819, {{1, 29}}},
        {"sm2_id", sm2, copy(PED_SM2_FILE, 272), read_sm2, -3819, {{1, 28}}},
        {"sm2_crc", sm2, flip_at(PED_SM2_FILE, 4 * 272 + 260), read_sm2, -3819, {{1, 29}}},
        {"mksk_empty", none, none, read_tmk, -3801, {}},
        {"aes_empty", none, none, read_aes, -3801, {}},
        {"rsa_empty", none, none, read_rsa, -3801, {}},
        {"sm4_empty", none, none, read_sm4, -3801, {}},
        {"sm2_empty", none, none, read_sm2, -3801, {}},
        {"sek_cleared", tmk, [](KeyStore &k) { k.term->ctl("bbl clear"); }, read_tmk, -3819, {{1, 4}}},
    };
}

TEST_P(KeyDamage, ReadResultAndEvent) {
    Damage d = damages()[static_cast<size_t>(GetParam())];
    d.write(*this);
    d.damage(*this);
    // Drops whatever was recorded while the keys were written and damaged, so the list compared
    // below holds only the events of this one read.
    standin_ped9::clear();
    EXPECT_EQ(d.read(), d.result);
    EXPECT_EQ(events(), d.events);
}

// The range follows the size of the table, so a new row becomes a test by itself. Its name becomes
// part of the test name and must be unique, with letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Integrity, KeyDamage, ::testing::Range(0, static_cast<int>(damages().size())),
                         [](const auto &info) { return std::string(damages()[static_cast<size_t>(info.param)].name); });

// The steps build on each other: each one relies on the keys left by those before it, so moving or
// removing a write changes what the later checks meet.
TEST_F(KeyStore, UniquenessRule) {
    PedKeyRecord tlk = key(TYPE_TLK, kTmk);
    ASSERT_EQ(iWriteMkskKey(&tlk, 0), 0);
    PedKeyRecord tmk = key(TYPE_TMK, "00112233445566778899AABBCCDDEEFF");
    // Flag off: a value of another type is refused; the same type takes it in another slot.
    PedKeyRecord dup = key(TYPE_TMK, kTmk);
    EXPECT_EQ(iWriteMkskKey(&dup, 7), ERR_PED_UNIQUENESS) << "the TLK's value as a TMK";
    PedKeyRecord back;
    EXPECT_EQ(iReadMkskKey(TYPE_TMK, &back, 7), ERR_PED_KEY_EMPTY) << "nothing written";
    PedKeyRecord twin = key(TYPE_TMK, "0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    ASSERT_EQ(iWriteMkskKey(&twin, 7), 0);
    // The record is built again so that the second write does not depend on what the first call
    // left in it.
    twin = key(TYPE_TMK, "0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    ASSERT_EQ(iWriteMkskKey(&twin, 8), 0);
    // Both twins are erased before the flag is set, so that no doubled value is in the store for
    // the stricter checks.
    ASSERT_EQ(iEraseMkskKey(TYPE_TMK, 7), 0);
    ASSERT_EQ(iEraseMkskKey(TYPE_TMK, 8), 0);

    PedSetKeyFeature(1);
    dup = key(TYPE_TMK, kTmk);
    // The TLK in slot 0 still holds this value, so the write is refused with the flag set too; the
    // log line shows the inner code -503.
    EXPECT_EQ(iWriteMkskKey(&dup, 5), ERR_PED_UNIQUENESS);
    EXPECT_NE(main_log().find("ERR: iWriteMkskKey[s_CheckMkskValidValue]: -503"), std::string::npos);
    EXPECT_EQ(iReadMkskKey(TYPE_TMK, &back, 5), ERR_PED_KEY_EMPTY) << "nothing written";
    ASSERT_EQ(iWriteMkskKey(&tmk, 5), 0);
    tmk = key(TYPE_TMK, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(iWriteMkskKey(&tmk, 5), 0) << "the same value into the same slot again";

    // An erased key's value may come back elsewhere; a stale fingerprint (the file emptied from
    // its template behind the table's back) never blocks.
    const char *src[] = {PED_TLK_FILE "_init_keys"};
    const char *dst[] = {PED_TLK_FILE};
    int len[] = {480};
    // Copies the empty template over the ten TLK records, 10 * 48 = 480 bytes, without telling the
    // table, which still lists the old TLK's fingerprint.
    ASSERT_EQ(iCopyKeyFile(src, dst, len, 1), 0);
    dup = key(TYPE_TMK, kTmk);
    // The fingerprint matches, but the slot behind it reads as empty. The rule goes by the stored
    // key and not by the table alone, so the write is accepted.
    EXPECT_EQ(iWriteMkskKey(&dup, 6), 0);
    EXPECT_EQ(iCheckupMksk(1, TYPE_TMK), ERR_PED_KEY_EMPTY) << "the last slot read is empty";
    EXPECT_NE(main_log().find("s_CheckUniqueInMkskArea read key type=1,iRet=-3801"), std::string::npos);
    // A conversion left unfinished in the format string would show up in the log as this text.
    EXPECT_EQ(main_log().find("type=%,"), std::string::npos);

    // AES keys are checked against the master/session stores too.
    PedKeyRecord aes = key(TYPE_AES_TLK, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(iWriteAesKey(&aes, 0), 0) << "an AES fingerprint differs from the TDES one";
    PedKeyRecord aes2 = key(TYPE_AES_TMK, "00112233445566778899AABBCCDDEEFF");
    // Here both keys are AES, so their fingerprints agree, and a value already held as an AES TLK
    // is refused as an AES TMK.
    EXPECT_EQ(iWriteAesKey(&aes2, 1), ERR_PED_UNIQUENESS);
}

// Without a fingerprint table the key is still stored (the table failure is only logged).
TEST_F(KeyStore, WriteWithoutTable) {
    PedKcvTabDrop();
    PedKeyRecord r = key(TYPE_TMK, kTmk);
    EXPECT_EQ(iWriteMkskKey(&r, 2), 0);
    PedKeyRecord back;
    EXPECT_EQ(iReadMkskKey(TYPE_TMK, &back, 2), 0);
    // Called directly, the table update reports the missing table; the write above hides this
    // error from its caller.
    EXPECT_EQ(s_UpdateMkskKcvTab(&r), ERR_PED_NO_FINGERPRINTS);
}

// Every byte of every file under the root, beside the register state, as bytes and as hex text.
TEST_F(KeyStore, NoKeyInTheClearAnywhere) {
    std::vector<std::string> keys;
    // Remembers the plain value for the search and sends the key to the store that its type
    // belongs to.
    auto add = [&](int type, int slot, const std::string &h) {
        PedKeyRecord r = key(type, h);
        keys.push_back(unhex(h));
        int ret = iIsAesKeyType(type) ? iWriteAesKey(&r, slot) : iWriteMkskKey(&r, slot);
        EXPECT_EQ(ret, 0) << type;
    };
    add(TYPE_TLK, 1, "A1A2A3A4A5A6A7A8A9AAABACADAEAFB0");
    add(TYPE_TMK, 2, "B1B2B3B4B5B6B7B8B9BABBBCBDBEBFC0C1C2C3C4C5C6C7C8");
    add(TYPE_TPK, 3, "C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8");
    add(TYPE_RFU, 0, "1112131415161718191A1B1C1D1E1F20");
    add(TYPE_AES_TDK, 4, "2122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F40");
    add(TYPE_AES_TLK, 5, "4142434445464748494A4B4C4D4E4F50");
    add(TYPE_AES_TMK, 6, "5152535455565758595A5B5C5D5E5F606162636465666768");
    PedKeyRecord sm4 = key(51, "6970717273747576777879808182838485");
    sm4.ucKeyID = 7;
    keys.push_back(unhex("6970717273747576777879808182838485"));
    ASSERT_EQ(iWriteSM4Key(&sm4), 0);
    PedRsaKeyRecord rsa = rsa_record(1024);
    // Gives the 128 bytes all different values, wrapping past FF, so that each 8-byte run is
    // unlikely to turn up in a file by chance.
    for (int i = 0; i < 128; ++i) rsa.aucExponent[i] = static_cast<uint8_t>(0x86 + i);
    keys.push_back(std::string(reinterpret_cast<char *>(rsa.aucExponent), 128));
    ASSERT_EQ(iWriteRsaKey(&rsa, 8), 0);
    PedSm2KeyRecord sm2;
    for (size_t i = 0; i < sizeof sm2; ++i) reinterpret_cast<uint8_t *>(&sm2)[i] = static_cast<uint8_t>(0x30 + i * 7);
    sm2.ucKeyType = 97;
    keys.push_back(std::string(reinterpret_cast<char *>(sm2.aucData), 64));
    ASSERT_EQ(iWriteSm2Key(&sm2, 9), 0);
    // Flushes the log and then writes the start-up record, so that their output is part of the
    // search as well.
    term->ctl("log flush");
    PedStartupRecord();

    std::vector<std::string> needles;
    for (const std::string &k : keys)
        for (size_t i = 0; i + 8 <= k.size(); ++i) {
            std::string run = k.substr(i, 8);
            std::string h = hex(run), l = h;
            // The character goes through unsigned char because tolower is undefined for negative
            // values.
            std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
            needles.push_back(run);
            needles.push_back(h);
            needles.push_back(l);
        }
    int files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(term->root())) {
        // Files stored under the root; a link to a program of the build (logcat) is none of them.
        if (e.is_symlink() || !e.is_regular_file() || e.path().filename() == "bbl.state") continue;
        std::string body = pedtest::slurp(e.path().string());
        ++files;
        for (const std::string &n : needles)
            EXPECT_EQ(body.find(n), std::string::npos) << e.path() << " holds " << hex(n);
    }
    // Guards against a walk that finds nothing: with no files read, the loop above would pass
    // without having checked anything.
    EXPECT_GT(files, 30);
}

TEST_F(KeyStore, AesLoadingAndMasterFilesAreRecreated) {
    std::filesystem::remove(term->path(PED_AES_TMK_FILE));
    std::filesystem::remove(term->path(std::string(PED_AES_TMK_FILE) + "_init_keys"));
    PedKeyRecord r;
    EXPECT_EQ(iPedAesLkMkInit(), 0);
    // 100 slots of 48 bytes each.
    EXPECT_EQ(file(PED_AES_TMK_FILE).size(), 4800u);
    EXPECT_EQ(file(PED_AES_TMK_FILE), file(std::string(PED_AES_TMK_FILE) + "_init_keys"));
    // A file of the right size is not enough. Each slot has to decode as a valid empty record,
    // since a damaged one would give an error and a tamper event.
    for (int s = 0; s < 100; ++s) EXPECT_EQ(iReadAesKey(TYPE_AES_TMK, &r, s), ERR_PED_KEY_EMPTY) << s;
    EXPECT_TRUE(events().empty());
    // Both files there, a template missing: only the template is made again.
    PedKeyRecord k = key(TYPE_AES_TLK, "00112233445566778899AABBCCDDEEFF");
    ASSERT_EQ(iWriteAesKey(&k, 2), 0);
    std::filesystem::remove(term->path(std::string(PED_AES_TLK_FILE) + "_init_keys"));
    EXPECT_EQ(iPedAesLkMkInit(), 0);
    // The key written before the call is still there, which shows that the existing key file was
    // not replaced along with its template.
    EXPECT_EQ(iReadAesKey(TYPE_AES_TLK, &r, 2), 0);
    EXPECT_EQ(file(std::string(PED_AES_TLK_FILE) + "_init_keys").size(), 480u);
    EXPECT_EQ(iPedAesLkMkInit(), 0);
}

TEST_F(KeyStore, Sm2CertificateKeysAndHash) {
    EXPECT_EQ(iPedSM2CertInit(0), 0);
    // Ten records of 272 bytes, so slot 9 is the last one and slot 10 is refused below.
    EXPECT_EQ(file(PED_SM2_CERT_FILE).size(), 2720u);
    // Before a hash is set the file holds 64 zero bytes, the same length as the text that replaces
    // them.
    EXPECT_EQ(file("/data/public/cer_ha"), std::string(64, '\0'));
    PedSm2KeyRecord r;
    EXPECT_EQ(iReadSm2CertKey(&r, 0), ERR_PED_KEY_EMPTY);
    EXPECT_EQ(iReadSm2CertKey(&r, 10), ERR_PED_KEY_INDEX);
    uint8_t h[32];
    for (int i = 0; i < 32; ++i) h[i] = static_cast<uint8_t>(i);
    // The result counts the characters written, two hex digits for each of the 32 bytes, and is
    // not the usual 0 for success.
    EXPECT_EQ(iPedSM2SetCertHash(h), 64);
    EXPECT_EQ(file("/data/public/cer_ha"), "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    EXPECT_EQ(iEraseSm2Keys(), 0);
    EXPECT_EQ(iReadSm2Key(&r, 19), ERR_PED_KEY_EMPTY);
    // Erasing a slot that never held a key succeeds as well, and the slot then reads as empty.
    EXPECT_EQ(iEraseRsaKey(3), 0);
    PedRsaKeyRecord rr;
    EXPECT_EQ(iReadRsaKey(&rr, 3), ERR_PED_KEY_EMPTY);
    EXPECT_EQ(iReadRsaKey(&rr, 20), ERR_PED_KEY_INDEX);
}

}  // namespace
