// Remote key injection in process on a provisioned terminal: the key store, the message items,
// the DER private-key reader, the BCD clock, the private-key message decoder and the device key
// pairs, with references from OpenSSL (library and command).
#include <algorithm>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ossl.h"
#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_util.h"
#include "ped_api/ped_pci.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_err.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_testroot.h"
#include "testhex.h"
#include "tr31_ref.h"
#include "rki_testkit.h"

namespace {

using pedtest::Bytes;
using pedtest::H;
using namespace rkitest;

// A fixed transport key for the decoder's own tests; after Rki::handshake, the handshake's.
Bytes kTk = H("0123456789ABCDEFFEDCBA98765432101F2E3D4C5B6A7988");

// Scratch files of the openssl command beside the test program (never the system's /tmp).
std::string scratch(const std::string &name) {
    // The process id in the name keeps two runs from the same directory apart. Nothing here
    // deletes the file, so each caller removes it once the command has read it.
    return (std::filesystem::current_path() / ("rki_scratch." + std::to_string(getpid()) + "." + name)).string();
}

std::string as_str(const Bytes &b) { return std::string(b.begin(), b.end()); }
Bytes as_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Works under whatever kTk holds at the moment of the call, with an IV of eight zero bytes. A
// value enciphered before a handshake therefore can't be deciphered with this helper after it.
// Callers hand in whole 8-byte blocks, such as a 32-byte digest or a point padded from 132 to 136
// bytes.
Bytes tdes_cbc(const Bytes &in, bool enc) {
    Bytes iv(8, 0);
    return pedtest::ossl_cipher("DES-EDE3-CBC", kTk, &iv, in, enc);
}

// A DER INTEGER of a big-endian value (a 00 byte added when its top bit is set).
Bytes der_int(Bytes v) {
    while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
    // DER integers are signed, so a 256-byte modulus with its top bit set becomes 257 bytes. The
    // value must hold at least one byte, since v[0] is read here.
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    Bytes out{0x02};
    if (v.size() < 0x80) {
        out.push_back(static_cast<uint8_t>(v.size()));
    } else {
        // Lengths from 128 up all take the two-byte long form: 129 goes out as 82 00 81 and 257 as
        // 82 01 01.
        out.insert(out.end(), {0x82, static_cast<uint8_t>(v.size() >> 8), static_cast<uint8_t>(v.size())});
    }
    out.insert(out.end(), v.begin(), v.end());
    return out;
}
// Writes the long length form even for short content, so 3 bytes of content give 30 82 00 03. Two
// length bytes limit the content to 65,535 bytes.
Bytes der_seq(const Bytes &content) {
    Bytes out{0x30, 0x82, static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Base fixture: a new terminal root for each test, a handshake that takes the host's part with an
// OpenSSL key, and views of the key store both through the API and as deciphered file bytes.
// Derived fixtures change the host's certificate authority by overriding host_cert.
class Rki : public pedtest::PedRoot {
  public:
    void SetUp() override {
        // Later expectations rest on these two properties: the device text is "ZUN|V592|TESTSN01",
        // with the model turned to upper case. Changing them breaks the identifier, request
        // subject and device certificate tests.
        fresh(true, {}, {"ro.fac.mach v592", "ro.fac.sn TESTSN01"});
        // Closes a window left open by whatever ran before in this process; tests that expect
        // ERR_RKI_NOT_AUTH count on starting without one.
        PedRkiAuthReset();
    }
    void TearDown() override {
        PedRkiAuthReset();
        PedRoot::TearDown();
    }
    // A host certificate for key from "ZUN OCA SYS01": here a CA of the fixture's own, made the
    // deployment's anchor.
    virtual Bytes host_cert(EVP_PKEY *key);
    // Opens the window by the real handshake: the host's certificate in slot 4 (host_cert of a key
    // of this fixture written straight in when none is stored), data and a 24-byte
    // transport key drawn, the authentication block deciphered with the host's key, the token
    // sent back. The transport key becomes kTk.
    void handshake(EVP_PKEY *host = nullptr) {
        // The default host key is made once and kept, because slot 4 keeps its certificate across
        // handshakes in one test and the authentication block is enciphered for that certificate.
        // A caller that passes its own key must pass the one whose certificate is stored, since a
        // certificate already in the slot is not replaced.
        if (!host) {
            if (!own_host) own_host = std::make_unique<OsslKey>();
            host = own_host->pkey;
        }
        uint8_t probe[DA_KEY_BLK_LEN];
        // The probe buffer is one whole slot, so no stored record is too large for it and a result
        // of zero or less means there is nothing usable. The write goes straight to the slot and
        // skips the certificate checks of PedRkiWritePuk.
        if (iReadRkiKey(4, sizeof probe, probe) <= 0) {
            Bytes m = cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(PEDRKI_TAG_RKIAK_PUK, host_cert(host))});
            ASSERT_EQ(iWriteRkiKey(4, static_cast<int>(m.size()), m.data()), 0);
        }
        // The data and key have to be drawn before PedRkiGetDevAuthData can hand them out. 64 and
        // 24 are their lengths in bytes, and the unpacking below expects exactly these.
        ASSERT_EQ(PedRkiGenDevAuthData(64, 24), 0);
        Bytes ans(DA_KEY_BLK_LEN);
        int len = DA_KEY_BLK_LEN;
        // len goes in as the capacity and comes back as the message length, which the next
        // unpacking uses as its limit.
        ASSERT_EQ(PedRkiGetDevAuthData(6, 0, nullptr, &len, ans.data()), 0);
        Bytes blk(512);
        // The capacity of 512 is larger than the expected 256, one RSA-2048 block, so a block of
        // the wrong size shows up as a wrong length and not as a lack of room.
        const int bl = iTlvUnPack(len, ans.data(), PEDRKI_TAG_AUTH_BLK, 512, blk.data(), nullptr);
        ASSERT_EQ(bl, 256);
        blk.resize(256);
        Bytes items = rsa_decrypt(host, blk), atd(64), tk(24);
        const int il = static_cast<int>(items.size());
        ASSERT_EQ(iTlvUnPack(il, items.data(), PEDRKI_TAG_AT_D, 64, atd.data(), nullptr), 64);
        ASSERT_EQ(iTlvUnPack(il, items.data(), PEDRKI_TAG_TK, 24, tk.data(), nullptr), 24);
        // kTk is a global and is never set back to its fixed value, so later tests in the process
        // may start with the key of the last handshake. Its length stays 24 bytes either way. A
        // failed ASSERT above returns from handshake alone: the test goes on with the old kTk, and
        // its later failures follow from that.
        kTk = tk;
        // The token is the drawn data sent back under the drawn transport key. Both could be had
        // only by deciphering the block with the host's private key, so a correct token proves
        // possession of that key.
        Bytes tok = item(PEDRKI_TAG_AT_D, tdes_cbc(atd, true));
        ASSERT_EQ(PedRkiVerifyDevAuthToken(static_cast<int>(tok.size()), tok.data()), 0);
        ASSERT_EQ(PedRkiAuthWindowOpen(), 1);
    }
    std::unique_ptr<OsslKey> own_host;
    void expect_no_secrets(const std::vector<Bytes> &secrets) { rkitest::expect_no_secrets(*term, secrets); }
    std::string store() { return file(PEDRKI_DATA_FILE); }
    // One slot of the file deciphered by the openssl command.
    std::string plain_slot(int slot) {
        // Each slot is enciphered as a block of its own at a fixed offset, so it can be cut out
        // and deciphered alone: slot 7 starts at 7 * 1,280 = 8,960. The file must already reach
        // past the slot's start, otherwise substr throws.
        return pedtest::openssl_decipher(store().substr(static_cast<size_t>(slot) * DA_KEY_BLK_LEN, DA_KEY_BLK_LEN));
    }
    // The result is cut to the length read. An empty slot and a failed read both give an empty
    // vector, and only rc tells them apart.
    Bytes read_slot(int slot, int &rc, int capacity = PEDRKI_SLOT_DATA_MAX) {
        Bytes out(static_cast<size_t>(capacity) + 1, 0xEE);
        rc = iReadRkiKey(slot, capacity, out.data());
        out.resize(rc > 0 ? static_cast<size_t>(rc) : 0);
        return out;
    }
};

// ---- Store ----

TEST_F(Rki, NewStoreIsEmptyAndEverySlotDeciphersToItsLayout) {
    ASSERT_EQ(iPedRkiInit(), 0);
    // 14 slots of 1,280 bytes each.
    EXPECT_EQ(store().size(), 17920u);
    for (int s = 0; s < PEDRKI_SLOT_NUM; ++s) {
        int rc = 0;
        read_slot(s, rc);
        EXPECT_EQ(rc, ERR_PED_KEY_EMPTY) << s;
        std::string p = plain_slot(s);
        ASSERT_EQ(p.size(), 1280u);
        // An empty slot carries the length 1,276 and nothing but FF bytes. A record of the full
        // 1,276 bytes has the same length word, so the length alone cannot tell an empty slot from
        // a full one; the FF content does.
        EXPECT_EQ(pedtest::le32(p, 0), 1276u);
        EXPECT_EQ(p.substr(4), std::string(1276, '\xFF'));
    }
    int rc = 0;
    read_slot(14, rc);
    EXPECT_EQ(rc, ERR_PED_KEY_INDEX);
    // Slots run from 0 to 13. The index is refused at both ends before anything is written, and
    // kTk serves merely as a readable buffer.
    EXPECT_EQ(iWriteRkiKey(14, 1, kTk.data()), ERR_PED_KEY_INDEX);
    EXPECT_EQ(iWriteRkiKey(-1, 1, kTk.data()), ERR_PED_KEY_INDEX);
}

TEST_F(Rki, SlotWritesAndReadsAtTheirLimits) {
    ASSERT_EQ(iPedRkiInit(), 0);
    Bytes full(1276), over(1277, 0x5A);
    // Since 7 is odd, the pattern goes through all 256 byte values before it repeats, so a shifted
    // or shortened copy does not compare equal.
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(iWriteRkiKey(3, 1276, full.data()), 0);
    int rc = 0;
    EXPECT_EQ(read_slot(3, rc), full);
    EXPECT_EQ(rc, 1276);
    std::string before = store();
    // A slot is 4 bytes of length and 1,276 of data, so 1,277 is the first size that does not fit.
    EXPECT_EQ(iWriteRkiKey(3, 1277, over.data()), ERR_PED_NO_MORE_BUF);
    EXPECT_EQ(store(), before) << "a refused write leaves the file";

    // A 600-byte record into 512 bytes: refused, nothing copied.
    Bytes rec(600, 0x42);
    ASSERT_EQ(iWriteRkiKey(7, 600, rec.data()), 0);
    Bytes small(512, 0xEE);
    EXPECT_EQ(iReadRkiKey(7, 512, small.data()), ERR_PED_NO_MORE_BUF);
    EXPECT_EQ(small, Bytes(512, 0xEE));
    std::string p = plain_slot(7);
    EXPECT_EQ(pedtest::le32(p, 0), 600u);
    EXPECT_EQ(p.substr(4, 600), std::string(600, '\x42'));
    // After a record the slot is filled with zeros, here 1,280 - 604 = 676 of them, and not with
    // the FF bytes of an empty slot.
    EXPECT_EQ(p.substr(604), std::string(1280 - 604, '\0'));
    EXPECT_EQ(read_slot(3, rc), full) << "other slots keep their records";
}

TEST_F(Rki, LengthWordBeyondTheSlotIsRefused) {
    ASSERT_EQ(iPedRkiInit(), 0);
    uint8_t plain[DA_KEY_BLK_LEN] = {0}, enc[DA_KEY_BLK_LEN];
    // The length word is little-endian, so 00 08 reads as 0x0800. This is more than a slot can
    // hold but less than the 4,096 bytes offered below, so the refusal has to come from the slot's
    // limit and not from the caller's capacity.
    plain[0] = 0x00, plain[1] = 0x08;  // 2,048
    plain[4] = 0x01;
    ASSERT_EQ(iSekEncode(DA_KEY_BLK_LEN, plain, enc), 0);
    // The block is enciphered by hand and written at slot 2's offset, because iWriteRkiKey refuses
    // such a length itself.
    ASSERT_EQ(iPedStorageWrite(PEDRKI_DATA_FILE, 2 * DA_KEY_BLK_LEN, DA_KEY_BLK_LEN, enc), 0);
    std::vector<uint8_t> big(4096, 0xEE);
    EXPECT_EQ(iReadRkiKey(2, 4096, big.data()), ERR_PED_NO_MORE_BUF);
    EXPECT_EQ(big, std::vector<uint8_t>(4096, 0xEE));
}

TEST_F(Rki, MissingFileAndFullFlashLoseNothing) {
    uint8_t b[4] = {1, 2, 3, 4};
    int rc = 0;
    read_slot(0, rc);
    EXPECT_EQ(rc, ERR_PED_KEY_EMPTY) << "no file";
    // Reading without a file counts as an empty slot, but writing does not create the file:
    // iPedRkiInit has to run first.
    EXPECT_EQ(iWriteRkiKey(0, 4, b), ERR_PED_FILE_OP) << "no file";
    ASSERT_EQ(iPedRkiInit(), 0);
    ASSERT_EQ(iWriteRkiKey(1, 4, b), 0);
    std::string before = store();
    // 1,000 free bytes are less than one 1,280-byte slot. Overwriting a record and erasing the
    // store both need room, so both must fail here with the old file still whole.
    term->ctl("fs free /data/security 1000");
    EXPECT_EQ(iWriteRkiKey(1, 3, b), ERR_PED_NO_FREE_FLASH);
    EXPECT_EQ(PedRkiEraseKeys(), ERR_PED_NO_FREE_FLASH);
    term->ctl("fs free /data/security real");
    EXPECT_EQ(store(), before);
    EXPECT_FALSE(std::filesystem::exists(term->path(PEDRKI_DATA_FILE ".new"))) << "no side copy left";
    ASSERT_EQ(PedRkiEraseKeys(), 0);
    read_slot(1, rc);
    EXPECT_EQ(rc, ERR_PED_KEY_EMPTY);
}

TEST_F(Rki, StartUpExtendsAnOlderStoreAndKeepsItsSlots) {
    ASSERT_EQ(iPedRkiInit(), 0);
    for (int s = 0; s < 10; ++s) {
        // Lengths 10 to 19 with a different fill byte each, so a slot moved to another place would
        // be noticed.
        Bytes rec(static_cast<size_t>(10 + s), static_cast<uint8_t>(s));
        ASSERT_EQ(iWriteRkiKey(s, static_cast<int>(rec.size()), rec.data()), 0);
    }
    // 12,800 bytes are ten slots. Start-up has to add four more, 5,120 bytes, to reach 17,920.
    std::string old = store().substr(0, 12800);
    pedtest::spit(term->path(PEDRKI_DATA_FILE), old);
    ASSERT_EQ(iPedRkiInit(), 0);
    std::string now = store();
    ASSERT_EQ(now.size(), 17920u);
    // The comparison is on the enciphered bytes, so extending the store must append to the old
    // slots and not encipher them again.
    EXPECT_EQ(now.substr(0, 12800), old);
    for (int s = 10; s < 14; ++s) {
        int rc = 0;
        read_slot(s, rc);
        EXPECT_EQ(rc, ERR_PED_KEY_EMPTY) << s;
    }
    std::string log = main_log();
    EXPECT_NE(log.find("INFO: iPedRkiInit extending slot 14 completed"), std::string::npos) << log;
    ASSERT_EQ(iPedRkiInit(), 0);
    EXPECT_EQ(store(), now) << "a complete store is left as it is";
}

// ---- Items, DER reader, clock ----

TEST(RkiTlv, FindsItemsWithinTheMessage) {
    // An item is a tag byte, a two-byte little-endian length and the value: the first one is 01 02
    // 00 AA BB. With 5, 4, 3 and 4 bytes, the items start at 0, 5, 9 and 12, which gives the
    // positions expected below.
    const Bytes a = item(1, H("AABB")), b = item(2, H("CC")), empty = item(3, {}), dup = item(1, H("DD"));
    const Bytes msg = cat({a, b, empty, dup});
    struct Case {
        const char *name;
        Bytes msg;
        uint8_t tag;
        int capacity;
        // The value's length, or -1 when the buffer is too small, -2 when the tag is not found and
        // -3 when the item runs past the message.
        int want;
        Bytes value;
        // Offset of the item's tag, not of its value. The loop presets -7, so -7 here means that a
        // failed search left the position alone.
        int pos;
    } cases[] = {
        {"first of two", msg, 1, 8, 2, H("AABB"), 0},
        {"middle", msg, 2, 8, 1, H("CC"), 5},
        {"zero length", msg, 3, 0, 0, {}, 9},
        {"missing", msg, 9, 8, -2, {}, -7},
        {"too small", msg, 1, 1, -1, {}, -7},
        {"cut short", cat({b, H("010500AABB")}), 1, 8, -3, {}, -7},
        {"cut before the tag", cat({b, H("0105")}), 1, 8, -2, {}, -7},
        {"empty message", {}, 1, 8, -2, {}, -7},
    };
    // Tag 1 occurs twice in msg, and the first one must win. An item whose header is whole but
    // whose value is cut gives -3, while the two bytes 01 05 do not make up a header and count as
    // not found.
    for (const Case &c : cases) {
        Bytes out(8, 0xEE);
        int pos = -7;
        int rc = iTlvUnPack(static_cast<int>(c.msg.size()), c.msg.data(), c.tag, c.capacity, out.data(), &pos);
        EXPECT_EQ(rc, c.want) << c.name;
        EXPECT_EQ(pos, c.pos) << c.name;
        if (rc >= 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + rc), c.value) << c.name;
        }
        // A value of zero length is a success with rc 0 and must leave the buffer as untouched as
        // a failure does.
        if (rc <= 0) {
            EXPECT_EQ(out, Bytes(8, 0xEE)) << c.name << ": nothing copied";
        }
    }
    // Located in place without a buffer, whatever the capacity.
    int pos = 0;
    EXPECT_EQ(iTlvUnPack(static_cast<int>(msg.size()), msg.data(), 2, 0, nullptr, &pos), 1);
    EXPECT_EQ(pos, 5);

    // Walking item by item.
    Bytes walked;
    int at = 0;
    // Each step moves on by the value's length plus the 3-byte header. Even an empty item advances
    // by 3, so with n checked to be at least 0 the walk always ends. The position reported is
    // relative to the pointer passed, hence 0 every time.
    while (at < static_cast<int>(msg.size())) {
        uint8_t tag = 0;
        uint8_t v[8];
        int n = iTlvUnPackNext(static_cast<int>(msg.size()) - at, msg.data() + at, &tag, 8, v, &pos);
        ASSERT_GE(n, 0);
        EXPECT_EQ(pos, 0);
        walked.push_back(tag);
        at += n + 3;
    }
    EXPECT_EQ(walked, H("01020301"));
    uint8_t tag, v[8];
    EXPECT_EQ(iTlvUnPackNext(0, msg.data(), &tag, 8, v, nullptr), -2);
    // The item needs 5 bytes and has 4. Here a cut item gives -2, where the search by tag gives
    // -3, so the two functions' codes must not be mixed up.
    EXPECT_EQ(iTlvUnPackNext(4, a.data(), &tag, 8, v, nullptr), -2) << "runs past the remaining bytes";
    EXPECT_EQ(iTlvUnPackNext(5, a.data(), &tag, 1, v, nullptr), -1);

    uint8_t packed[8];
    // Returns the packed size: 3 bytes of header and 4 of value make 7.
    EXPECT_EQ(iTlvPack(0x2B, 4, H("00000018").data(), packed), 7);
    EXPECT_EQ(Bytes(packed, packed + 7), H("2B040000000018"));
}

TEST(RkiDer, ReadsTheIntegersOfAnOpenSslKey) {
    OsslKey k;
    uint8_t out[300];
    int pos = 0;
    const int total = static_cast<int>(k.der.size());
    // With its top bit set, the modulus is encoded in 257 bytes. The reader drops the leading 00
    // and returns 256.
    ASSERT_EQ(iDERPvkUnPack(total, k.der.data(), DER_PVK_MODULUS, sizeof out, out, &pos), 256) << "sign byte skipped";
    EXPECT_EQ(Bytes(out, out + 256), k.n);
    // The position points at the first value byte after the sign byte. This differs from
    // iTlvUnPack, whose position is that of the tag.
    EXPECT_EQ(Bytes(k.der.begin() + pos, k.der.begin() + pos + 256), k.n);
    int dl = iDERPvkUnPack(total, k.der.data(), DER_PVK_PVK_EXP, sizeof out, out, nullptr);
    ASSERT_GT(dl, 0);
    Bytes dv(out, out + dl), dpad = k.d;
    // OpenSSL's reference exponent is padded to 256 bytes, while the DER form drops leading zero
    // bytes, so the reference is shortened to the length read before comparing. With dl = 255, one
    // byte goes.
    dpad.erase(dpad.begin(), dpad.begin() + (256 - dl));
    EXPECT_EQ(dv, dpad);
    // A result of 0 is a valid reading of the value zero. Failures are negative.
    EXPECT_EQ(iDERPvkUnPack(total, k.der.data(), 0, sizeof out, out, nullptr), 0) << "version 0, nothing copied";

    Bytes bad = k.der;
    // Just the outer tag changes, from 30 to 31, so no other check can account for the refusal.
    bad[0] = 0x31;
    struct Case {
        const char *name;
        Bytes der;
        int index, capacity, want;
    } cases[] = {
        {"not a SEQUENCE", bad, 1, 300, -1},
        {"index 9", k.der, 9, 300, -1},
        {"SEQUENCE longer than the text", Bytes(k.der.begin(), k.der.end() - 1), 1, 300, -2},
        {"too small", k.der, 1, 255, -4},
        {"not an INTEGER", der_seq(cat({der_int({0}), H("0401AA")})), 1, 300, -3},
        {"element past the end", der_seq(cat({der_int({0}), H("0205AABB")})), 1, 300, -5},
        {"fewer elements", der_seq(der_int({0})), 3, 300, -5},
        {"long length of five bytes", der_seq(H("028500000000010001")), 0, 300, -5},
    };
    // Among the failures, 0205AABB announces five bytes and has two. In the last case 85 announces
    // five length bytes; they add up to a length of 1, and the form is refused all the same. A
    // capacity of 255 is one byte short of the modulus.
    for (const Case &c : cases)
        EXPECT_EQ(iDERPvkUnPack(static_cast<int>(c.der.size()), c.der.data(), c.index, c.capacity, out, nullptr),
                  c.want)
            << c.name;
}

TEST_F(Rki, ClockAsSevenBcdBytes) {
    term->ctl("time set 2023-12-31T23:59:58");
    uint8_t t[7];
    // Two decimal digits to a byte, year first and without its century, then month, day, hour,
    // minute and second: 58 seconds come out as 0x58. Format09Signatures takes the date from the
    // first three bytes in this order.
    s_GetTimeBcd7(t);
    EXPECT_EQ(Bytes(t, t + 7), H("23123123595801"));
}

// ---- Host-made private keys ----

Bytes pvk_message(uint8_t tag, uint8_t enc_alg, uint8_t code_alg, const Bytes &plain) {
    Bytes padded = plain;
    // Rounds up to whole cipher blocks with zeros: the 516-byte plain layout becomes 520 bytes.
    // The decoder must not depend on the padding, as the real end follows from the bit count or
    // the DER lengths.
    padded.resize((padded.size() + 7) / 8 * 8, 0);
    // Algorithm 0 is ECB; any other value is enciphered in CBC, so a message marked 2 differs from
    // a good one in its marking alone. The digest is taken over the enciphered key, not the clear
    // one, and comes last, where the tests below change it or cut it off.
    Bytes enc = enc_alg == 0 ? pedtest::ossl_cipher("DES-EDE3-ECB", kTk, nullptr, padded, true) : tdes_cbc(padded, true);
    return cat({item(PEDRKI_TAG_ENC_ALG, {enc_alg}), item(PEDRKI_TAG_CODE_ALG, {code_alg}), item(tag, enc),
                item(PEDRKI_TAG_SHA256, tdes_cbc(sha256(enc), true))});
}
Bytes plain_key(const Bytes &n, const Bytes &d) {
    // The plain layout is a four-byte big-endian bit count, the modulus and the private exponent.
    // For 256-byte numbers the count is 2,048, or 00 00 08 00, and the total is 4 + 256 + 256 =
    // 516 bytes.
    uint32_t bits = static_cast<uint32_t>(n.size() * 8);
    return cat({{static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
                 static_cast<uint8_t>(bits)},
                n, d});
}

TEST(RkiPvk, DecodesHostMadeKeysAndRefusesBadMessages) {
    OsslKey k;
    const Bytes want = plain_key(k.n, k.d);
    uint8_t out[PEDRKI_PVK_PLAIN_MAX];
    for (uint8_t enc : {0, 1}) {
        Bytes m = pvk_message(PEDRKI_TAG_DEVTLS_PVK, enc, 0, k.der);
        // Cleared so that the key left by the previous round can't pass for this round's result.
        memset(out, 0, sizeof out);
        ASSERT_EQ(s_PedRkiDecodePvk(PEDRKI_TAG_DEVTLS_PVK, static_cast<int>(m.size()), m.data(), kTk.data(), 24, out), 516);
        EXPECT_EQ(Bytes(out, out + 516), want) << "DER, encipherment " << int(enc);
        m = pvk_message(PEDRKI_TAG_DEVTLS_PVK, enc, 1, want);
        ASSERT_EQ(s_PedRkiDecodePvk(PEDRKI_TAG_DEVTLS_PVK, static_cast<int>(m.size()), m.data(), kTk.data(), 24, out), 516);
        EXPECT_EQ(Bytes(out, out + 516), want) << "plain layout, encipherment " << int(enc);
    }

    // A private exponent shorter than the modulus sits right-aligned, and the INTEGER that follows
    // it is not taken.
    Bytes short_d(250, 0x37), n = k.n;
    // Built in the order of a PKCS#1 private key: version, modulus, public exponent, private
    // exponent. The 128-byte INTEGER after them stands where the first prime would be and has to
    // be ignored.
    Bytes der = der_seq(cat({der_int({0}), der_int(n), der_int({1, 0, 1}), der_int(short_d), der_int(Bytes(128, 0x99))}));
    Bytes m = pvk_message(PEDRKI_TAG_DEVTLS_PVK, 1, 0, der);
    ASSERT_EQ(s_PedRkiDecodePvk(PEDRKI_TAG_DEVTLS_PVK, static_cast<int>(m.size()), m.data(), kTk.data(), 24, out), 516);
    // The exponent has 250 bytes and its field 256, so 6 zero bytes come first. Left-aligned, the
    // same bytes would be a different number.
    EXPECT_EQ(Bytes(out, out + 516), plain_key(n, cat({Bytes(6, 0), short_d})));

    Bytes changed = pvk_message(PEDRKI_TAG_DEVTLS_PVK, 1, 0, k.der);
    // The last byte belongs to the enciphered digest, so the key itself is intact and the refusal
    // must come from comparing digests.
    changed[changed.size() - 1] ^= 1;
    // Builds a message whose digest is correct, so just the bit count can be at fault. 4,096 bits
    // need 4 + 512 + 512 = 1,028 bytes and fit into 1,032, which leaves the upper limit as the
    // reason. 2,048 bits need 516 bytes and have 512.
    auto plain_bits = [&](uint32_t bits, size_t len) {
        Bytes p(len, 0x11);
        p[0] = static_cast<uint8_t>(bits >> 24), p[1] = static_cast<uint8_t>(bits >> 16),
        p[2] = static_cast<uint8_t>(bits >> 8), p[3] = static_cast<uint8_t>(bits);
        return pvk_message(PEDRKI_TAG_DEVTLS_PVK, 1, 1, p);
    };
    Bytes no_sha = pvk_message(PEDRKI_TAG_DEVTLS_PVK, 1, 0, k.der);
    // Drops the whole digest item, 3 bytes of header and 32 of value.
    no_sha.resize(no_sha.size() - 35);
    struct Case {
        const char *name;
        Bytes msg;
        int want;
    } cases[] = {
        {"digest changed", changed, ERR_RKI_DIGEST},
        {"other private tag", pvk_message(PEDRKI_TAG_DEVID_PVK, 1, 0, k.der), ERR_RKI_TLV_MISSING},
        {"no digest", no_sha, ERR_RKI_TLV_MISSING},
        {"encipherment 2", pvk_message(PEDRKI_TAG_DEVTLS_PVK, 2, 0, k.der), ERR_PED_BAD_ARG},
        {"coding 2", pvk_message(PEDRKI_TAG_DEVTLS_PVK, 1, 2, k.der), ERR_PED_BAD_ARG},
        {"bits not whole bytes", plain_bits(2047, 520), ERR_PED_BAD_ARG},
        {"bits above 2,048", plain_bits(4096, 1032), ERR_PED_BAD_ARG},
        {"key longer than the value", plain_bits(2048, 512), ERR_PED_BAD_ARG},
        {"exponent longer than the modulus",
         pvk_message(PEDRKI_TAG_DEVTLS_PVK, 1, 0,
                     der_seq(cat({der_int({0}), der_int(Bytes(128, 0x71)), der_int({3}), der_int(Bytes(129, 0x41))}))),
         ERR_RKI_TLV_MISSING},
        {"not DER", pvk_message(PEDRKI_TAG_DEVTLS_PVK, 1, 0, Bytes(64, 0x02)), ERR_RKI_TLV_MISSING},
    };
    // A bad marking or bit count gives ERR_PED_BAD_ARG, while a DER body that can't be used gives
    // ERR_RKI_TLV_MISSING, the same code as an item that is not there.
    for (const Case &c : cases)
        EXPECT_EQ(s_PedRkiDecodePvk(PEDRKI_TAG_DEVTLS_PVK, static_cast<int>(c.msg.size()), c.msg.data(), kTk.data(), 24,
                                    out),
                  c.want)
            << c.name;
}

// ---- Device key pairs ----

TEST_F(Rki, DeviceIdentifier) {
    uint8_t out[64];
    int n = PedRkiGetDevId(64, out);
    ASSERT_EQ(n, 20);
    // The identifier is itself an item: tag 20, length 11 00, which is 17 in little-endian order,
    // and the 17 characters of "ZUN|V592|TESTSN01". Together they make 20 bytes, so the capacity
    // of 19 below is one short.
    EXPECT_EQ(pedtest::X(out, 20), "2011005a554e7c563539327c54455354534e3031");
    EXPECT_EQ(PedRkiGetDevId(19, out), ERR_PED_NO_MORE_BUF);
    EXPECT_EQ(PedRkiGetDevId(0, out), ERR_PED_BAD_ARG);
    term->ctl("prop set ro.fac.mach " + std::string(70, 'm'));
    term->ctl("prop set ro.fac.sn " + std::string(40, '9'));
    char text[64];
    // The text is cut to 63 characters and a terminator: "ZUN|" takes 4, and 59 of the 70 letters
    // fit. The separator and the serial drop out altogether.
    EXPECT_EQ(PedRkiGetDevIdText(text), 63);
    EXPECT_EQ(std::string(text), "ZUN|" + std::string(59, 'M'));
    term->ctl("prop set ro.fac.mach V592");
    // A serial of 40 digits is cut to 31, which gives 40 characters in all with "ZUN|", the model
    // and the separator.
    EXPECT_EQ(PedRkiGetDevIdText(text), 4 + 4 + 1 + 31);
    // The property value "unknown" counts as having no serial, so no identifier is made from it.
    term->ctl("prop set ro.fac.sn unknown");
    EXPECT_EQ(PedRkiGetDevId(64, out), ERR_RKI_NO_SN);
}

// Generates the five pairs once and checks every record the store then holds.
TEST_F(Rki, GeneratedPairsAreStoredAsRequestsAndEncipheredKeys) {
    ASSERT_EQ(iPedRkiInit(), 0);
    ASSERT_EQ(PedRkiGenDevKey(), 0);
    EXPECT_EQ(store().size(), 17920u);
    // The state covers the five pairs together: 2 while requests wait in all of them, 1 when all
    // hold certificates. Later tests show 0 when they are mixed or one slot is empty.
    EXPECT_EQ(RkiDevCertState(), 2);
    EXPECT_EQ(RkiDevKeyState(), 2);

    struct Pair {
        // Ties a key index to its two slots, the public record in the even one and the private
        // record in the odd one after it. Index 6 is left out because it is the host's certificate
        // in slot 4, which has no private half on the terminal.
        int idx, pub_slot, pvk_slot;
        uint8_t pub_tag, pvk_tag;
    } pairs[] = {{4, 0, 1, 1, 2}, {5, 2, 3, 28, 29}, {7, 6, 7, 52, 53}, {8, 8, 9, 50, 51}, {9, 10, 11, 54, 55}};
    std::vector<Bytes> secrets;
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.idx);
        int rc = 0;
        Bytes pub = read_slot(p.pub_slot, rc);
        ASSERT_GT(rc, 0);
        uint8_t fmt = 0;
        ASSERT_EQ(iTlvUnPack(rc, pub.data(), PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr), 1);
        // Format 3 marks a certificate request and 2 a certificate. The certificate helpers in
        // these tests write 2 into the same item.
        EXPECT_EQ(fmt, 3);
        int pos = 0;
        // Without a buffer the call merely locates the item. The position is that of its tag, so
        // the value begins 3 bytes later.
        int req_len = iTlvUnPack(rc, pub.data(), p.pub_tag, 0, nullptr, &pos);
        ASSERT_GT(req_len, 0);
        Bytes req(pub.begin() + pos + 3, pub.begin() + pos + 3 + req_len);
        std::string path = scratch("req.der");
        pedtest::spit(path, as_str(req));
        // With -verify the command checks the request's signature against the public key inside
        // it, which shows that the terminal signed with the matching private key. The redirection
        // brings in its messages from the error stream.
        std::string text =
            pedtest::run_cmd("openssl req -inform DER -in " + path + " -verify -noout -text 2>&1");
        std::string modulus = pedtest::run_cmd("openssl req -inform DER -in " + path + " -noout -modulus");
        std::filesystem::remove(path);
        EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
        EXPECT_NE(text.find("CN = ZUN|V592|TESTSN01"), std::string::npos) << text;
        EXPECT_NE(text.find("(2048 bit)"), std::string::npos);
        EXPECT_NE(text.find("Exponent: 65537"), std::string::npos);

        // The private record: the key and its digest, each enciphered on its own.
        Bytes pvk = read_slot(p.pvk_slot, rc);
        // The clear key has 516 bytes and is filled with 12 zeros to 528, a multiple of 16. With
        // two 3-byte headers and a 32-byte digest the record is 566 bytes.
        ASSERT_EQ(rc, 3 + 528 + 3 + 32);
        int kpos = 0, dpos = 0;
        ASSERT_EQ(iTlvUnPack(rc, pvk.data(), p.pvk_tag, 0, nullptr, &kpos), 528);
        ASSERT_EQ(iTlvUnPack(rc, pvk.data(), PEDRKI_TAG_SHA256, 0, nullptr, &dpos), 32);
        std::string key = pedtest::openssl_decipher(as_str(Bytes(pvk.begin() + kpos + 3, pvk.begin() + kpos + 531)));
        std::string dig = pedtest::openssl_decipher(as_str(Bytes(pvk.begin() + dpos + 3, pvk.begin() + dpos + 35)));
        // At rest the digest covers the clear key including its 12 padding bytes. Messages from
        // the host differ: there the digest covers the enciphered key.
        EXPECT_EQ(sha256(as_bytes(key)), as_bytes(dig));
        EXPECT_EQ(pedtest::hex(key.substr(0, 4)), "00000800");
        EXPECT_EQ(key.substr(516), std::string(12, '\0'));

        int bits = 0;
        uint8_t n[256], d[256];
        ASSERT_EQ(PedRkiReadPvk(p.idx, &bits, n, d), 0);
        EXPECT_EQ(bits, 2048);
        EXPECT_EQ(key.substr(4, 256), std::string(reinterpret_cast<char *>(n), 256));
        EXPECT_EQ(modulus, "Modulus=" + pedtest::hex(key.substr(4, 256)) + "\n") << "the request's modulus";
        secrets.emplace_back(d, d + 256);
    }
    EXPECT_LT(s_PedRkiVerifyDevKey(4), 0) << "a request is no certificate";

    // Requests are waiting: nothing is generated again.
    std::string before = store();
    EXPECT_EQ(PedRkiGenDevKey(), 0);
    EXPECT_EQ(store(), before);

    // The whole public record, and one byte too little room.
    int rc = 0;
    Bytes pub0 = read_slot(0, rc);
    int len = rc;
    Bytes out(2048);
    ASSERT_EQ(PedRkiReadPuk(4, &len, out.data()), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), pub0);
    // One byte too few: the call fails but puts the size needed into len, so a caller can try
    // again with enough room.
    len = rc - 1;
    EXPECT_EQ(PedRkiReadPuk(4, &len, out.data()), ERR_PED_NO_MORE_BUF);
    EXPECT_EQ(len, rc);
    EXPECT_EQ(PedRkiReadPuk(3, &len, out.data()), ERR_PED_KEY_INDEX);

    // Export of a request: needs the transport key.
    len = 2048;
    // This export differs from PedRkiReadPuk above: it adds a digest enciphered under the
    // transport key and therefore needs an authenticated host, while the plain read works without
    // one.
    EXPECT_EQ(s_PedRkiReadPuk(4, &len, out.data()), ERR_RKI_NOT_AUTH);
    handshake();
    secrets.push_back(kTk);
    len = 2048;
    ASSERT_EQ(s_PedRkiReadPuk(4, &len, out.data()), 0);
    int pos = 0;
    int req_len = iTlvUnPack(rc, pub0.data(), 1, 0, nullptr, &pos);
    Bytes req(pub0.begin() + pos + 3, pub0.begin() + pos + 3 + req_len);
    Bytes dig(32), dn(64);
    ASSERT_EQ(iTlvUnPack(len, out.data(), PEDRKI_TAG_SHA256, 32, dig.data(), nullptr), 32);
    EXPECT_EQ(tdes_cbc(dig, false), sha256(req));
    int dn_len = iTlvUnPack(len, out.data(), PEDRKI_TAG_ISSUER_DN, 64, dn.data(), nullptr);
    EXPECT_EQ(std::string(dn.begin(), dn.begin() + dn_len), "CN=ZUN OCA DEV01, O=ZUN, C=CN");
    // The parts are the 4-byte format item, the request with its header, the digest item of 35
    // bytes, and the issuer name of 29 characters with its header, 32 bytes. One byte less is
    // refused just below.
    EXPECT_EQ(len, 4 + 3 + req_len + 35 + 32);
    len = 4 + 3 + req_len + 35 + 31;
    EXPECT_EQ(s_PedRkiReadPuk(4, &len, out.data()), ERR_PED_NO_MORE_BUF);

    // An empty slot exports nothing, successfully.
    ASSERT_EQ(s_PedRkiEraseSlot(10), 0);
    len = 2048;
    EXPECT_EQ(s_PedRkiReadPuk(9, &len, out.data()), 0);
    EXPECT_EQ(len, 0);
    // Slot 10 is the public record of index 9. Erasing this one takes the whole state from 2 to 0.
    EXPECT_EQ(RkiDevCertState(), 0);

    // No private exponent and no transport key at rest or in a log.
    expect_no_secrets(secrets);
}

// ---- Certificates: a test PKI of OpenSSL keys whose anchors are the deployment values ----

Bytes Rki::host_cert(EVP_PKEY *key) {
    // Static, so one authority and its key serve all tests of the process that use this version.
    // The deployment file has to be written again each time, because every test gets a new root.
    static Ca sys{OsslKey(), "ZUN OCA SYS01", "ZUN"};
    pedtest::spit(term->path(PED_DEPLOY_FILE), "rki.anchor.sys=" + pedtest::X(sys.key.n) + "\n");
    chmod(term->path(PED_DEPLOY_FILE).c_str(), 0600);
    // Called after the file is in place, so that the new anchor is the one looked up when the
    // certificate is checked.
    PedDeployForget();
    return issue(sys, key, "ZUN|H|RKI|TEST_HOST");
}

// Adds a device authority, a host authority and a CFCA one, each with new keys per test, and makes
// their moduli the terminal's anchors. Tests can then issue good and bad certificates at will, and
// write_host sends them through the checked path.
class RkiPki : public Rki {
  public:
    // The base version would overwrite the deployment file with a single anchor and lose the
    // device and CFCA ones. This one signs with the authority that SetUp has already installed.
    Bytes host_cert(EVP_PKEY *key) override { return issue(sys, key, "ZUN|H|RKI|TEST_HOST"); }
    Ca dev{OsslKey(), "ZUN OCA DEV01", "ZUN"}, sys{OsslKey(), "ZUN OCA SYS01", "ZUN"},
        cfca{OsslKey(), "CFCA ACS OCA31", "China Financial Certification Authority"};
    // Read back byte for byte as an embedded certificate; no test here parses it.
    Bytes ca0 = H("3082000101020304");
    void SetUp() override {
        Rki::SetUp();
        follow_host_clock();  // the certificates' clock
        std::string text = "rki.anchor.dev=" + pedtest::X(dev.key.n) + "\nrki.anchor.sys=" + pedtest::X(sys.key.n) +
                           "\nrki.anchor.cfca=" + pedtest::X(cfca.key.n) + "\nrki.ca.0=" + pedtest::X(ca0) + "\n";
        pedtest::spit(term->path(PED_DEPLOY_FILE), text);
        chmod(term->path(PED_DEPLOY_FILE).c_str(), 0600);
        PedDeployForget();
        ASSERT_EQ(iPedRkiInit(), 0);
    }
    static Bytes host_msg(const Bytes &cert) {
        return cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(PEDRKI_TAG_RKIAK_PUK, cert)});
    }
    // Host index 6 ends up in slot 4. crl_msg is a packed message holding the CRL item, not the
    // bare list, and a null pointer is passed on as length 0.
    int write_host(const Bytes &cert, const Bytes *crl_msg = nullptr) {
        Bytes m = host_msg(cert);
        return PedRkiWritePuk(6, static_cast<int>(m.size()), m.data(), crl_msg ? static_cast<int>(crl_msg->size()) : 0,
                              crl_msg ? crl_msg->data() : nullptr);
    }
};

TEST_F(RkiPki, HostCertificateChecks) {
    OsslKey host;
    const Bytes good = issue(sys, host.pkey, "ZUN|H|RKI|TEST_HOST");
    ASSERT_EQ(write_host(good), 0) << "the first one needs no window";
    int rc = 0;
    EXPECT_EQ(read_slot(4, rc), host_msg(good));
    // The same certificate, accepted a moment ago, is now refused: once a host is stored,
    // replacing it takes an open window, even with identical bytes.
    EXPECT_EQ(write_host(good), ERR_RKI_NOT_AUTH) << "window closed";
    handshake(host.pkey);

    Ca unknown{OsslKey(), "ZUN OCA SYS02", "ZUN"};
    Bytes signed_changed = good;
    // One bit in the middle of the DER text is flipped, leaving its length the same.
    signed_changed[signed_changed.size() / 2] ^= 0x01;
    struct Case {
        const char *name;
        Bytes cert;
        int want;
    } cases[] = {
        {"issuer O ZUN Ltd", issue(sys, host.pkey, "ZUN|H|RKI|TEST_HOST", "", 7, -1, 365, "ZUN Ltd"), ERR_CERT_ISSUER},
        {"unknown issuer", issue(unknown, host.pkey, "ZUN|H|RKI|TEST_HOST"), ERR_CERT_ISSUER},
        {"CFCA, other OU", issue(cfca, host.pkey, "ZUN|H|RKI|TEST_HOST", "ZUNTechnology-RKI002"), ERR_CERT_SUBJECT},
        {"CFCA, right OU", issue(cfca, host.pkey, "ZUN|H|RKI|TEST_HOST", "ZUNTechnology-RKI001"), 0},
        {"expired", issue(sys, host.pkey, "ZUN|H|RKI|TEST_HOST", "", 7, -30, -2), ERR_CERT_DATE},
        {"signed byte changed", signed_changed, ERR_CERT_SIGNATURE},
    };
    for (const Case &c : cases) EXPECT_EQ(write_host(c.cert), c.want) << c.name;

    // The right issuer name over another key.
    Ca impostor{OsslKey(), "ZUN OCA SYS01", "ZUN"};
    EXPECT_EQ(write_host(issue(impostor, host.pkey, "ZUN|H|RKI|TEST_HOST")), ERR_CERT_SIGNATURE);

    // The accepted CFCA case above has replaced slot 4, so the SYS01 certificate is put back
    // before the tests go on from it.
    ASSERT_EQ(write_host(good), 0);
    std::string before = store();
    // The SYS01 CRL of other serials is older than the revoking one: the revoking one, once given,
    // is kept and stays in force (below).
    const Bytes revoking = item(PEDRKI_TAG_CRL, crl_of(sys, {5, 7})), empty = item(PEDRKI_TAG_CRL, {}),
                none = item(PEDRKI_TAG_SIG, H("00")), other = item(PEDRKI_TAG_CRL, crl_of(sys, {8}, 2 * 86400));
    // An item of zero length counts as no list and passes, whereas a message that has no CRL item
    // at all is refused two lines below.
    EXPECT_EQ(write_host(good, &empty), 0);
    EXPECT_EQ(write_host(good, &other), 0);
    EXPECT_EQ(write_host(good, &none), ERR_RKI_TLV_MISSING);

    // The test mark under the debug levels 1 to 3 (0, unset and other values take every host).
    term->ctl("prop set ro.fac.drovak_debug_level 1");
    // The mark is accepted in lower case and with blanks around it, so the comparison ignores
    // both.
    EXPECT_EQ(write_host(issue(sys, host.pkey, "ZUN|H|RKI| test_host ")), 0);
    EXPECT_EQ(write_host(issue(sys, host.pkey, "ZUN|H|RKI|PROD_HOST")), ERR_RKI_CERT_NOT_TEST);

    // The stored certificate re-checked.
    ASSERT_EQ(write_host(good), 0);
    before = store();
    EXPECT_EQ(PedRkiVerifyPuk(6, 0, nullptr), 0);
    // Verifying with a list changes later answers without touching the key store: the list is kept
    // in a file of its own, which is why the store still compares equal while the next call
    // without a list reports the revocation.
    EXPECT_EQ(PedRkiVerifyPuk(6, static_cast<int>(revoking.size()), revoking.data()), ERR_CERT_REVOKED);
    EXPECT_EQ(store(), before);
    // Revocation is kept: no CRL, an empty item, or the older list no longer lift it.
    EXPECT_EQ(PedRkiVerifyPuk(6, 0, nullptr), ERR_CERT_REVOKED);
    EXPECT_EQ(write_host(good), ERR_CERT_REVOKED);
    EXPECT_EQ(write_host(good, &empty), ERR_CERT_REVOKED);
    EXPECT_EQ(write_host(good, &other), ERR_CERT_REVOKED);
    EXPECT_EQ(store(), before) << "nothing written";
    EXPECT_EQ(PedRkiWritePuk(3, 4, H("1B010200").data(), 0, nullptr), ERR_PED_KEY_INDEX);
}

// The kept CRLs: one per issuer, replaced only by a later one not in the future; a CRL counts only
// for certificates of its own issuer and only when its issuer's key signed it.
TEST_F(RkiPki, KeptRevocationLists) {
    OsslKey host;
    const Bytes good = issue(sys, host.pkey, "ZUN|H|RKI|TEST_HOST");  // serial 7
    ASSERT_EQ(write_host(good), 0);
    // Without a list the call gets length 0 and a null pointer, so its answer depends purely on
    // what earlier calls have kept.
    auto verify = [](const Bytes *crl) {
        const Bytes m = crl ? item(PEDRKI_TAG_CRL, *crl) : Bytes{};
        return PedRkiVerifyPuk(6, static_cast<int>(m.size()), m.empty() ? nullptr : m.data());
    };
    Ca impostor{OsslKey(), "ZUN OCA SYS01", "ZUN"};
    // The last argument is the list's age in seconds: -3600 is issued an hour ahead, 3600 an hour
    // ago and 2 * 86400 two days ago.
    const Bytes ahead = crl_of(sys, {7}, -3600), forged = crl_of(impostor, {7}), of_dev = crl_of(dev, {7}),
                older = crl_of(sys, {7}, 2 * 86400), newer = crl_of(sys, {}, 3600);
    struct Step {
        const char *name;
        const Bytes *crl;
        // want is the answer with the list at hand, then the answer without it. A revocation in
        // want followed by 0 in then shows that the list was consulted but not kept.
        int want, then;  // with the CRL given, then with none
    } steps[] = {
        {"SYS01 CRL from an hour ahead: consulted, not kept", &ahead, ERR_CERT_REVOKED, 0},
        {"SYS01's name over another key", &forged, ERR_CERT_SIGNATURE, 0},
        {"DEV01's CRL listing serial 7: another issuer's", &of_dev, 0, 0},
        {"an older SYS01 CRL listing it: kept", &older, ERR_CERT_REVOKED, ERR_CERT_REVOKED},
        {"a newer SYS01 CRL without it replaces it", &newer, 0, 0},
        {"the older one again: not kept", &older, ERR_CERT_REVOKED, 0},
    };
    // The steps build on one another and can't be reordered. The two-day-old list is kept at first
    // because nothing of its issuer is there; the one-hour-old list without serial 7 then replaces
    // it; offered again, the old one still refuses the certificate at hand but does not come back
    // into the store.
    for (const Step &st : steps) {
        EXPECT_EQ(verify(st.crl), st.want) << st.name;
        EXPECT_EQ(verify(nullptr), st.then) << st.name << ", then no CRL";
    }
    // Two issuers, one record of 4,096 bytes each, enciphered on its own.
    const std::string kept = file(PEDRKI_CRL_FILE);
    // DEV01's list had no effect on the host's certificate but was kept for its issuer, so there
    // are two records.
    ASSERT_EQ(kept.size(), 2u * 4096u);
    std::vector<std::string> cns;
    for (size_t i = 0; i < 2; ++i) {
        const std::string p = pedtest::openssl_decipher(kept.substr(i * 4096, 4096));
        ASSERT_EQ(p.size(), 4096u);
        cns.push_back(p.substr(0, p.find('\0')));
        const auto *u = reinterpret_cast<const unsigned char *>(p.data());
        // The last four bytes of a record are a little-endian CRC over the 4,092 before them.
        EXPECT_EQ(CalcCRC(u, 4092, 0), u[4092] | uint32_t(u[4093]) << 8 | uint32_t(u[4094]) << 16 | uint32_t(u[4095]) << 24);
    }
    // Sorted first, so the test does not fix the order in which issuers are stored.
    std::sort(cns.begin(), cns.end());
    EXPECT_EQ(cns, (std::vector<std::string>{"ZUN OCA DEV01", "ZUN OCA SYS01"}));
}

TEST_F(RkiPki, DeviceCertificatesAndKeys) {
    OsslKey k4, other;
    const uint8_t e[4] = {0, 1, 0, 1};
    // Stores a pair made by OpenSSL as if the terminal had generated it. This way the test knows
    // the private exponent it later searches for and can issue certificates over the public key.
    ASSERT_EQ(s_PedRkiGenDevKeyRaw(4, 2048, k4.n.data(), k4.d.data(), e), 0);
    auto msg = [](uint8_t tag, const Bytes &cert) { return cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(tag, cert)}); };
    auto load = [&](int idx, uint8_t tag, const Bytes &cert, const Bytes *pvk = nullptr) {
        Bytes m = msg(tag, cert);
        return PedRkiWriteDevAuthKey(idx, static_cast<int>(m.size()), m.data(), pvk ? static_cast<int>(pvk->size()) : 0,
                                     pvk ? pvk->data() : nullptr);
    };
    const Bytes good = issue(dev, k4.pkey, "ZUN|D|A|V592|TESTSN01");
    EXPECT_EQ(load(4, 1, good), ERR_RKI_NOT_AUTH) << "before any authentication";
    handshake();
    std::string before = store();
    struct Case {
        const char *name;
        int idx;
        Bytes cert;
        int want;
    } cases[] = {
        {"kind E for index 4", 4, issue(dev, k4.pkey, "ZUN|D|E|V592|TESTSN01"), ERR_RKI_CERT_DEVICE},
        {"shorter serial", 4, issue(dev, k4.pkey, "ZUN|D|A|V592|TESTSN0"), ERR_RKI_CERT_DEVICE},
        {"another key", 4, issue(dev, other.pkey, "ZUN|D|A|V592|TESTSN01"), ERR_RKI_CERT_MISMATCH},
        {"index 13", 13, good, 0},
        {"index 6", 6, good, ERR_PED_KEY_INDEX},
    };
    // Index 13 answers 0 and yet stores nothing, as the comparison after the loop shows. The
    // serial "TESTSN0" is a mere beginning of the real one and must not match.
    for (const Case &c : cases) EXPECT_EQ(load(c.idx, 1, c.cert), c.want) << c.name;
    EXPECT_EQ(store(), before) << "refusals write nothing";
    ASSERT_EQ(load(4, 1, issue(dev, k4.pkey, "ZUN|D|A|V592|TESTSN01|X")), 0) << "further characters";
    EXPECT_EQ(s_PedRkiGetCertStatus(4), 1);
    EXPECT_EQ(s_PedRkiVerifyDevKey(4), 0);
    // Loading a certificate alone replaces a waiting request. Slot 0 now holds a certificate, so
    // the same call has nothing to answer to.
    EXPECT_EQ(load(4, 1, good), ERR_RKI_TLV_MISSING) << "no request waits any more";

    // A host-made key for index 9 with its certificate.
    OsslKey k9;
    const Bytes tls = issue(dev, k9.pkey, "ZUN|D|TLS|V592|TESTSN01");
    Bytes pvk = pvk_message(PEDRKI_TAG_DEVTLS_PVK, 1, 0, k9.der);
    // With the private key in the same message no request is needed: index 9 was empty until now.
    ASSERT_EQ(load(9, PEDRKI_TAG_DEVTLS_PUK, tls, &pvk), 0);
    int bits = 0;
    uint8_t n[256], d[256];
    ASSERT_EQ(PedRkiReadPvk(9, &bits, n, d), 0);
    EXPECT_EQ(Bytes(n, n + 256), k9.n);
    EXPECT_EQ(Bytes(d, d + 256), k9.d);
    EXPECT_EQ(s_PedRkiVerifyDevKey(9), 0);
    Bytes changed = pvk;
    changed[changed.size() - 1] ^= 1;
    EXPECT_EQ(load(9, PEDRKI_TAG_DEVTLS_PUK, tls, &changed), ERR_RKI_DIGEST);
    Bytes wrong = pvk_message(PEDRKI_TAG_DEVTLS_PVK, 1, 0, other.der);
    // This message is intact and its digest is right; it is refused because the key does not
    // belong to the certificate. The changed one before it fails at the digest.
    EXPECT_EQ(load(9, PEDRKI_TAG_DEVTLS_PUK, tls, &wrong), ERR_PED_CHECK_MISMATCH);

    // The raw operation with the TLS key, private and public, against OpenSSL's numbers.
    Bytes in(256);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 13 + 5);
    // The modulus has 2,048 bits, so its top byte is at least 0x80. A leading zero keeps the input
    // below it, as the raw operation requires.
    in[0] = 0;
    Bytes out(256);
    // Index 104 reaches the pair loaded as 9, and reading certificate 104 further down gives its
    // certificate. The second argument chooses the private exponent with 1 and the public one with
    // 0.
    ASSERT_EQ(PedRkiZunCaRecover(104, 1, 256, in.data(), out.data()), 0);
    auto modexp = [](const Bytes &x, const Bytes &exp, const Bytes &mod) {
        BN_CTX *ctx = BN_CTX_new();
        BIGNUM *bx = BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr),
               *be = BN_bin2bn(exp.data(), static_cast<int>(exp.size()), nullptr),
               *bm = BN_bin2bn(mod.data(), static_cast<int>(mod.size()), nullptr), *r = BN_new();
        BN_mod_exp(r, bx, be, bm, ctx);
        Bytes o(mod.size());
        // Pads on the left to the modulus length, so a result with leading zero bytes still
        // compares equal as 256 bytes.
        BN_bn2binpad(r, o.data(), static_cast<int>(o.size()));
        BN_free(bx), BN_free(be), BN_free(bm), BN_free(r);
        BN_CTX_free(ctx);
        return o;
    };
    // The private result is checked by undoing it: raising it to 65537 must give the input back.
    EXPECT_EQ(modexp(out, H("010001"), k9.n), in);
    ASSERT_EQ(PedRkiZunCaRecover(104, 0, 256, in.data(), out.data()), 0);
    EXPECT_EQ(out, modexp(in, H("010001"), k9.n));
    EXPECT_EQ(PedRkiZunCaRecover(104, 1, 255, in.data(), out.data()), ERR_PED_BAD_ARG);
    EXPECT_EQ(PedRkiZunCaRecover(104, 0, 255, in.data(), out.data()), ERR_PED_KEY_LENGTH);
    EXPECT_EQ(PedRkiZunCaRecover(104, 2, 256, in.data(), out.data()), ERR_PED_BAD_ARG);

    // Embedded certificates and stored ones.
    Bytes buf(2048);
    int len = 2048;
    ASSERT_EQ(PedRkiReadZunCa(0, &len, buf.data()), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), ca0);
    len = static_cast<int>(ca0.size()) - 1;
    EXPECT_EQ(PedRkiReadZunCa(0, &len, buf.data()), ERR_PED_BAD_ARG);
    len = 2048;
    EXPECT_EQ(PedRkiReadZunCa(1, &len, buf.data()), ERR_PED_KEY_EMPTY) << "absent deployment value";
    ASSERT_EQ(PedRkiReadZunCa(104, &len, buf.data()), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), tls);
    EXPECT_EQ(PedRkiReadZunCa(105, &len, buf.data()), ERR_PED_BAD_ARG);
    EXPECT_EQ(PedRkiReadZunCa(106, &len, buf.data()), ERR_PED_KEY_INDEX);
    PedRkiAuthReset();
    // Loading needs the window each time. The same message went through earlier in this test.
    EXPECT_EQ(load(9, PEDRKI_TAG_DEVTLS_PUK, tls, &pvk), ERR_RKI_NOT_AUTH);

    // No private exponent or transport key at rest or in a log.
    expect_no_secrets(std::vector<Bytes>{k4.d, k9.d, kTk});
}

// All five pairs certified from their requests: both state reports give 1 and nothing is
// generated again.
TEST_F(RkiPki, AllPairsCertified) {
    handshake();
    struct Pair {
        int idx;
        uint8_t tag;
        const char *kind;
    } pairs[] = {{4, 1, "A"}, {5, 28, "E"}, {7, 52, "SIG"}, {8, 50, "ID"}, {9, 54, "TLS"}};
    const uint8_t e[4] = {0, 1, 0, 1};
    std::vector<std::unique_ptr<OsslKey>> keys;
    for (const Pair &p : pairs) {
        keys.push_back(std::make_unique<OsslKey>());
        // The pairs come from OpenSSL, so the certificates below can be issued over keys the test
        // holds.
        ASSERT_EQ(s_PedRkiGenDevKeyRaw(p.idx, 2048, keys.back()->n.data(), keys.back()->d.data(), e), 0);
    }
    EXPECT_EQ(RkiDevCertState(), 2);
    for (size_t i = 0; i < 5; ++i) {
        Bytes m = cat({item(PEDRKI_TAG_PUK_FMT, {2}),
                       item(pairs[i].tag, issue(dev, keys[i]->pkey, std::string("ZUN|D|") + pairs[i].kind + "|V592|TESTSN01"))});
        ASSERT_EQ(PedRkiWriteDevAuthKey(pairs[i].idx, static_cast<int>(m.size()), m.data(), 0, nullptr), 0) << pairs[i].kind;
        // A mixture of certificates and waiting requests counts as 0. The state reaches 1 with the
        // fifth certificate and not before.
        EXPECT_EQ(RkiDevCertState(), i < 4 ? 0 : 1);
    }
    EXPECT_EQ(RkiDevKeyState(), 1);
    std::string before = store();
    EXPECT_EQ(PedRkiGenDevKey(), ERR_PED_CERTS_PRESENT);
    // Generating again is refused as well once certificates are present, so neither call can cost
    // the terminal its certified keys.
    EXPECT_EQ(PedRkiReGenDevKey(), ERR_PED_CERTS_PRESENT);
    EXPECT_EQ(store(), before);
}

// The "C01" pair: its request, its private key under the transport key, and both sent back.
TEST_F(RkiPki, CustomerRequestAndItsKey) {
    Bytes req(2048), pvk(2048);
    int q = 2048, p = 2048;
    EXPECT_EQ(PedRkiGenDevCsr(12, "CID_1", "INFO_2", 24, &q, req.data(), &p, pvk.data()), ERR_RKI_NOT_AUTH);
    handshake();
    struct Case {
        const char *name;
        int idx;
        const char *cid;
        int months;
        int want;
    } cases[] = {
        {"11 months", 12, "CID_1", 11, ERR_PED_BAD_ARG}, {"481 months", 12, "CID_1", 481, ERR_PED_BAD_ARG},
        {"CID-1", 12, "CID-1", 24, ERR_PED_BAD_ARG},     {"index 9", 9, "CID_1", 24, ERR_PED_KEY_INDEX},
    };
    for (const Case &c : cases) {
        // Both lengths go in as capacities and may come back changed, so they are set anew before
        // every call.
        q = p = 2048;
        EXPECT_EQ(PedRkiGenDevCsr(c.idx, c.cid, "INFO_2", c.months, &q, req.data(), &p, pvk.data()), c.want) << c.name;
    }
    q = p = 2048;
    ASSERT_EQ(PedRkiGenDevCsr(12, "CID_1", "INFO_2", 24, &q, req.data(), &p, pvk.data()), 0);
    req.resize(static_cast<size_t>(q));
    pvk.resize(static_cast<size_t>(p));
    Bytes v(1600);
    int pos = 0;
    int rl = iTlvUnPack(q, req.data(), PEDRKI_TAG_DEVC01_PUK, 0, nullptr, &pos);
    ASSERT_GT(rl, 0);
    Bytes csr(req.begin() + pos + 3, req.begin() + pos + 3 + rl);
    std::string path = scratch("c01.der");
    pedtest::spit(path, as_str(csr));
    std::string text = pedtest::run_cmd("openssl req -inform DER -in " + path + " -verify -noout -subject -modulus 2>&1");
    std::filesystem::remove(path);
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    EXPECT_NE(text.find("subject=C = CN, O = ZUN, OU = ZUN, CN = ZUN|V592|TESTSN01"), std::string::npos) << text;
    ASSERT_EQ(iTlvUnPack(q, req.data(), PEDRKI_TAG_EXPIRED_DATE, 4, v.data(), nullptr), 4);
    // The 24 months travel as a four-byte big-endian number, and 24 is 0x18.
    EXPECT_EQ(Bytes(v.begin(), v.begin() + 4), H("00000018"));
    ASSERT_EQ(iTlvUnPack(q, req.data(), PEDRKI_TAG_SHA256, 32, v.data(), nullptr), 32);
    EXPECT_EQ(tdes_cbc(Bytes(v.begin(), v.begin() + 32), false), sha256(csr));
    int l = iTlvUnPack(q, req.data(), PEDRKI_TAG_CID, 64, v.data(), nullptr);
    EXPECT_EQ(std::string(v.begin(), v.begin() + l), "CID_1");

    // The clear key of 516 bytes is padded with 4 zeros to 520, a multiple of the 8-byte block.
    ASSERT_EQ(iTlvUnPack(p, pvk.data(), PEDRKI_TAG_DEVC01_PVK, 1600, v.data(), nullptr), 520);
    Bytes blob(v.begin(), v.begin() + 520), plain = tdes_cbc(blob, false);
    EXPECT_EQ(pedtest::X(Bytes(plain.begin(), plain.begin() + 4)), "00000800");
    EXPECT_EQ(Bytes(plain.begin() + 516, plain.end()), Bytes(4, 0));
    EXPECT_NE(text.find("Modulus=" + pedtest::hex(as_str(Bytes(plain.begin() + 4, plain.begin() + 260)))),
              std::string::npos);
    ASSERT_EQ(iTlvUnPack(p, pvk.data(), PEDRKI_TAG_SHA256, 32, v.data(), nullptr), 32);
    // For the private key the digest covers the enciphered blob, while for the request above it
    // covers the clear DER text. Swapping the two would break one of the exchanges.
    EXPECT_EQ(tdes_cbc(Bytes(v.begin(), v.begin() + 32), false), sha256(blob));
    // One byte less than the request message needs. Separate buffers receive the output, because
    // pvk is sent back to the terminal below.
    q = static_cast<int>(req.size()) - 1, p = 2048;
    Bytes r2(2048), p2(2048);
    EXPECT_EQ(PedRkiGenDevCsr(12, "CID_1", "INFO_2", 24, &q, r2.data(), &p, p2.data()), ERR_PED_NO_MORE_BUF);

    // The host's certificate and the key back through index 12 fill slots 12 and 13.
    const unsigned char *cp = csr.data();
    // The host side: it takes the public key out of the request and certifies it. d2i_X509_REQ
    // moves the pointer it is given, hence the copy cp.
    X509_REQ *xr = d2i_X509_REQ(nullptr, &cp, static_cast<long>(csr.size()));
    ASSERT_NE(xr, nullptr);
    EVP_PKEY *pub = X509_REQ_get_pubkey(xr);
    Bytes cert = issue(dev, pub, "ZUN|D|C01|V592|TESTSN01");
    EVP_PKEY_free(pub);
    X509_REQ_free(xr);
    Bytes m = cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(PEDRKI_TAG_DEVC01_PUK, cert)});
    // The private message goes back exactly as it came out. This works because the window, and
    // with it the transport key, is still the same.
    ASSERT_EQ(PedRkiWriteDevAuthKey(12, static_cast<int>(m.size()), m.data(), static_cast<int>(pvk.size()), pvk.data()), 0);
    int rc = 0;
    EXPECT_EQ(read_slot(12, rc), m);
    int bits = 0;
    uint8_t n[256], d[256];
    ASSERT_EQ(s_PedRkiReadDaPvk(12, &bits, n, d), 0);
    EXPECT_EQ(Bytes(n, n + 256), Bytes(plain.begin() + 4, plain.begin() + 260));
    EXPECT_EQ(Bytes(d, d + 256), Bytes(plain.begin() + 260, plain.begin() + 516));
}

// A pair stored from OpenSSL and its public slot given a certificate over that key or another:
// the pair check and the private record's digest.
TEST_F(RkiPki, PairCheckAgainstACertificate) {
    OsslKey k, other, small(1024);
    const uint8_t e[4] = {0, 1, 0, 1};
    ASSERT_EQ(s_PedRkiGenDevKeyRaw(11, 2048, k.n.data(), k.d.data(), e), 0) << "11 is taken as 7";
    int bits = 0;
    uint8_t n[256], d[256];
    ASSERT_EQ(PedRkiReadPvk(7, &bits, n, d), 0);
    EXPECT_EQ(Bytes(d, d + 256), k.d);
    EXPECT_EQ(s_PedRkiGetCertStatus(7), 2);
    // Writes slot 6 directly, past the checks of PedRkiWriteDevAuthKey, which would refuse a
    // certificate over another key. That is how the pair check gets a mismatch to find.
    auto put_cert = [&](EVP_PKEY *key) {
        Bytes rec = cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(PEDRKI_TAG_DEVSIG_PUK, issue(dev, key, "ZUN|D|SIG|V592|TESTSN01"))});
        return iWriteRkiKey(6, static_cast<int>(rec.size()), rec.data());
    };
    ASSERT_EQ(put_cert(k.pkey), 0);
    EXPECT_EQ(s_PedRkiGetCertStatus(7), 1);
    EXPECT_EQ(s_PedRkiVerifyDevKey(7), 0);
    ASSERT_EQ(put_cert(other.pkey), 0);
    EXPECT_EQ(s_PedRkiVerifyDevKey(7), ERR_PED_BAD_ARG);
    ASSERT_EQ(put_cert(small.pkey), 0);
    // The 1,024-bit certificate is told apart by its length, before the numbers themselves would
    // matter; a key of equal length but other value gives ERR_PED_BAD_ARG.
    EXPECT_EQ(s_PedRkiVerifyDevKey(7), ERR_PED_KEY_LENGTH);

    int rc = 0;
    Bytes pvk = read_slot(7, rc);
    // Byte 100 of the enciphered key, counted after the 3-byte item header. The digest record is
    // untouched, so both ways of reading the key must notice the change.
    pvk[3 + 100] ^= 0x01;
    ASSERT_EQ(iWriteRkiKey(7, rc, pvk.data()), 0);
    EXPECT_EQ(PedRkiReadPvk(7, &bits, n, d), ERR_RKI_DIGEST);
    EXPECT_EQ(s_PedRkiReadDaPvk(7, &bits, n, d), ERR_RKI_DIGEST);
    // This reader refuses index 12, although s_PedRkiReadDaPvk reads that pair in the customer
    // request test.
    EXPECT_EQ(PedRkiReadPvk(12, &bits, n, d), ERR_PED_KEY_INDEX);
    EXPECT_EQ(s_PedRkiGenDevKeyRaw(6, 2048, k.n.data(), k.d.data(), e), ERR_PED_KEY_INDEX);
}

// ---- Host authentication, key messages and the component's switch ----

// RSA with an OpenSSL key: PKCS#1 v1.5 encryption, signatures with or without DigestInfo, or the
// raw operation on a whole block.
Bytes rsa_op(EVP_PKEY *key, const Bytes &in, int padding, bool sign, const EVP_MD *md = nullptr) {
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key, nullptr);
    size_t n = 0;
    Bytes out;
    // With a digest type set, signing wraps the hash in a DigestInfo; without one the input is
    // padded as it stands. The padding has to be set before the digest type, as OpenSSL checks the
    // one against the other.
    bool ok = (sign ? EVP_PKEY_sign_init(c) : EVP_PKEY_encrypt_init(c)) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, padding) == 1 &&
              (!md || EVP_PKEY_CTX_set_signature_md(c, md) == 1);
    if (ok) {
        auto run = [&](uint8_t *o) {
            return sign ? EVP_PKEY_sign(c, o, &n, in.data(), in.size()) : EVP_PKEY_encrypt(c, o, &n, in.data(), in.size());
        };
        // The first call with a null output asks for the largest size, and the second writes the
        // result and sets the real one. Any failure gives an empty vector.
        if (run(nullptr) == 1) {
            out.resize(n);
            if (run(out.data()) == 1) out.resize(n);
            else out.clear();
        }
    }
    EVP_PKEY_CTX_free(c);
    return out;
}

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes as_b(const std::string &s) { return Bytes(s.begin(), s.end()); }
// A key block item {8, FF, 00, slot, 4 bytes} and the block's text.
Bytes keyblk(uint8_t slot, const std::string &text) {
    // Slots in key blocks count from 1, while the record readers count from 0: a block for slot 1
    // is found again with stored(type, 0).
    return item(PEDRKI_TAG_TR31_KEYBLK, cat({{8, 0xFF, 0x00, slot, 0, 0, 0, 0}, as_b(text)}));
}

const Bytes kTmk = H("0123456789ABCDEF1032547698BADCFE"), kTdk = H("F1E2D3C4B5A6978888796A5B4C3D2E1F"),
            kKtk = H("4A4B4C4D4E4F50515253545556575859");

// Adds an encryption pair at index 5 and an open window, the two things key messages need, with
// builders for the messages and readers for what they stored.
class RkiInject : public RkiPki {
  public:
    std::unique_ptr<OsslKey> enc, signer;
    Bytes signer_cert;
    void SetUp() override {
        RkiPki::SetUp();
        enc = std::make_unique<OsslKey>();
        const uint8_t e[4] = {0, 1, 0, 1};
        ASSERT_EQ(s_PedRkiGenDevKeyRaw(5, 2048, enc->n.data(), enc->d.data(), e), 0);
        handshake();
    }
    // A format-08 message: the KTK under the device encryption key, its digest under the transport
    // key (when digest), the count and the list.
    Bytes fmt08(const Bytes &list, uint32_t count, bool digest = true) {
        // PKCS#1 v1.5 encryption pads with random bytes, so two messages over the same keys
        // differ. The digest must therefore be taken from this very ciphertext.
        Bytes ktk_enc = rsa_op(enc->pkey, kKtk, RSA_PKCS1_PADDING, false);
        Bytes m = cat({{8}, item(PEDRKI_TAG_KTK, ktk_enc)});
        if (digest) m = cat({m, item(PEDRKI_TAG_SHA256, tdes_cbc(sha256(ktk_enc), true))});
        return cat({m, item(PEDRKI_TAG_KEY_CNT, be32(count)), item(PEDRKI_TAG_LIST, list)});
    }
    Bytes two_keys() {
        return cat({keyblk(1, tr31ref::wrap("B0000K0TB00N0000", kKtk, kTmk)),
                    keyblk(2, tr31ref::wrap("B0000D0TB00N0000", kKtk, kTdk))});
    }
    int inject(const Bytes &m) { return PedRkiInjectKey(m.data(), static_cast<uint32_t>(m.size())); }
    Bytes last() {
        Bytes out(256);
        // Two bytes for each key stored by the last message, its type and its slot.
        int n = PedRkiGetLastKeyInfo(256, out.data());
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
    Bytes stored(int type, int slot) {
        PedKeyRecord rec;
        if (iReadMkskKey(type, &rec, slot) != 0) return {};
        return Bytes(rec.aucKey, rec.aucKey + rec.ucKeyLen);
    }
    // The component-69 answer payload of a command.
    Bytes cmd(uint32_t c, const Bytes &payload) {
        Bytes ans(9000);
        uint32_t n = 0;
        // The switch itself returns 0 even when the operation fails; the operation's own result is
        // in the first bytes of the answer. A refused command therefore does not trip this check.
        EXPECT_EQ(PedRkiCommand(c, payload.data(), static_cast<uint32_t>(payload.size()), ans.data(), &n), 0);
        ans.resize(n);
        return ans;
    }
};

TEST_F(RkiInject, Format08StoresItsKeysAndListsThem) {
    ASSERT_EQ(inject(fmt08(two_keys(), 2)), 0);
    EXPECT_EQ(stored(TYPE_TMK, 0), kTmk);
    EXPECT_EQ(stored(TYPE_TDK, 1), kTdk);
    // The request 10 00 offers 16 bytes. The answer is the length 4 in little-endian order, then
    // type 2 in slot 1 and type 5 in slot 2. With a capacity of 3 the four bytes do not fit, and
    // 15 FC FF FF is -1003 as a little-endian number.
    EXPECT_EQ(pedtest::X(cmd(37, {0x10, 0})), "0400000002010502");
    EXPECT_EQ(pedtest::X(cmd(37, {3, 0})), "15fcffff") << "capacity below twice the count";

    Bytes bad_mac = as_b(tr31ref::wrap("B0000D0TB00N0000", kKtk, kTdk));
    bad_mac[bad_mac.size() - 1] ^= 1;
    struct Case {
        const char *name;
        Bytes msg;
        int want;
        // Size of the key list afterwards in bytes, two for each key stored.
        size_t listed;
    } cases[] = {
        {"count 0", fmt08(two_keys(), 0), ERR_PED_BAD_ARG, 0},
        {"empty list", fmt08({}, 2), ERR_PED_BAD_ARG, 0},
        {"no digest item", fmt08(two_keys(), 2, false), 0, 4},
        {"second block's MAC", fmt08(cat({keyblk(1, tr31ref::wrap("B0000K0TB00N0000", kKtk, kTmk)),
                                          item(PEDRKI_TAG_TR31_KEYBLK, cat({{8, 0xFF, 0, 2, 0, 0, 0, 0}, bad_mac}))}),
                                     2),
         ERR_PED_KCV_MAC, 2},
        {"usage K1", fmt08(keyblk(1, tr31ref::wrap("B0000K1TB00N0000", kKtk, kTmk)), 1), ERR_RKI_TR31_USAGE, 0},
        {"item tag 5 skipped, count reached", fmt08(cat({item(5, {1, 2}), two_keys()}), 2), 0, 2},
        {"multi-block of a salt key", fmt08(item(PEDRKI_TAG_TR31_MULTIBLK,
                                                 cat({item(PEDRKI_TAG_TR31_KBH, {8, 0xFF, 0, 1, 1}),
                                                      item(PEDRKI_TAG_TR31_PART, as_b(tr31ref::wrap("B0000K0TB00N0000", kKtk, kTmk)))})),
                                            1),
         ERR_PED_UNSUPPORTED, 0},
        {"nested 08", fmt08(item(PEDRKI_TAG_KEY_BLOCK_FMT08, fmt08(two_keys(), 2)), 1), 0, 4},
        {"format 7", Bytes{7, 0}, ERR_PED_BAD_ARG, 0},
    };
    // Blocks are handled one after another and not undone: when the second one fails, the first
    // stays stored and listed. The count covers items, not keys: with a count of 2, the skipped
    // item of tag 5 uses up one and a single key is taken. In the nested message the outer count
    // is 1, yet both inner keys are listed.
    for (const Case &c : cases) {
        EXPECT_EQ(inject(c.msg), c.want) << c.name;
        EXPECT_EQ(last().size(), c.listed) << c.name;
    }
    Bytes d = fmt08(two_keys(), 2);
    // The format byte is at 0 and the KTK item fills bytes 1 to 259, so the digest item starts at
    // 260 and its value at 263. Byte 267 lies inside that value. A message without the item is
    // accepted, but one with a wrong digest is not.
    d[3 + 256 + 3 + 5] ^= 1;  // inside the digest item
    EXPECT_EQ(inject(d), ERR_PED_KCV_MAC);

    // 101 keys: all stored, 100 listed.
    Bytes many;
    // All 101 blocks go to the same slot, so the list counts stored blocks and not slots. It stops
    // at 100 entries of two bytes.
    for (int i = 0; i < 101; ++i) many = cat({many, keyblk(1, tr31ref::wrap("B0000K0TB00N0000", kKtk, kTmk))});
    EXPECT_EQ(inject(fmt08(many, 101)), 0);
    EXPECT_EQ(last().size(), 200u);

    // After the window: -386.
    PedRkiAuthReset();
    EXPECT_EQ(inject(fmt08(two_keys(), 2)), ERR_RKI_NOT_AUTH);
}

// Every key-block path of remote injection asks the key-usage table: a transport key never brings
// a longer key than itself (-3814), on format 08 (16-byte KTK) as on format 0A (the transport
// key); nothing of the refused block is stored.
TEST_F(RkiInject, TransportKeysBringNoLongerKeys) {
    const Bytes tmk24 = H("0123456789ABCDEF1032547698BADCFE89ABCDEF01234567");
    struct Case {
        const char *name;
        Bytes block;
        int want;
    } cases[] = {
        {"TDES TMK of 16 bytes", keyblk(3, tr31ref::wrap("B0000K0TB00N0000", kKtk, kTmk)), 0},
        {"TDES TMK of 24 bytes", keyblk(3, tr31ref::wrap("B0000K0TB00N0000", kKtk, tmk24)), -3814},
        {"TDES TDK of 24 bytes", keyblk(3, tr31ref::wrap("B0000D0TB00N0000", kKtk, tmk24)), -3814},
    };
    for (const Case &c : cases) {
        // Slot 3 of the block is record 2 here. The first case leaves a TMK there, so without
        // erasing it the later checks for an empty record would fail.
        ASSERT_EQ(iEraseMkskKey(TYPE_TMK, 2), 0);
        ASSERT_EQ(iEraseMkskKey(TYPE_TDK, 2), 0);
        EXPECT_EQ(inject(fmt08(c.block, 1)), c.want) << c.name;
        if (c.want != 0) {
            EXPECT_TRUE(stored(TYPE_TMK, 2).empty()) << c.name;
            EXPECT_TRUE(stored(TYPE_TDK, 2).empty()) << c.name;
            EXPECT_EQ(last().size(), 0u) << c.name;
        }
    }

    // Format 0A under a 16-byte transport key: a key of its length, not a longer one.
    const Bytes tk16(kTk.begin(), kTk.begin() + 16);
    // This call is given its transport key as an argument, so half of the handshake's key can
    // serve as a 16-byte one without another handshake.
    int n = 512;
    Bytes out(512);
    Bytes m = cat({{10}, item(PEDRKI_TAG_KEY_CNT, be32(1)), item(PEDRKI_TAG_LIST, keyblk(2, tr31ref::wrap("B0000K0TB00N0000", tk16, kTmk)))});
    EXPECT_EQ(s_PedLkiInjectTr31Key(static_cast<int>(m.size()), m.data(), 16, tk16.data(), &n, out.data()), 0);
    EXPECT_EQ(stored(TYPE_TMK, 1), kTmk);
    ASSERT_EQ(iEraseMkskKey(TYPE_TMK, 1), 0);
    m = cat({{10}, item(PEDRKI_TAG_KEY_CNT, be32(1)), item(PEDRKI_TAG_LIST, keyblk(2, tr31ref::wrap("B0000K0TB00N0000", tk16, tmk24)))});
    // n came back with the length of the last answer, so the capacity has to be set again.
    n = 512;
    EXPECT_EQ(s_PedLkiInjectTr31Key(static_cast<int>(m.size()), m.data(), 16, tk16.data(), &n, out.data()), -3814);
    EXPECT_TRUE(stored(TYPE_TMK, 1).empty());
}

TEST_F(RkiInject, Format09Signatures) {
    signer = std::make_unique<OsslKey>();
    signer_cert = issue(sys, signer->pkey, "ZUN|S|RKI|TEST_HOST", "", 9);
    // Today and yesterday on the terminal's clock.
    uint8_t bcd[7];
    s_GetTimeBcd7(bcd);
    struct tm tm = {};
    auto dec = [](uint8_t b) { return (b >> 4) * 10 + (b & 15); };
    // Two BCD digits become a number, and tm_year counts from 1900: 0x23 gives 123, the year 2023.
    // Noon keeps the date well away from midnight when a day is subtracted.
    tm.tm_year = 100 + dec(bcd[0]), tm.tm_mon = dec(bcd[1]) - 1, tm.tm_mday = dec(bcd[2]), tm.tm_hour = 12;
    time_t t = timegm(&tm);
    auto day = [](time_t when) {
        struct tm d;
        gmtime_r(&when, &d);
        char s[16];
        strftime(s, sizeof s, "%Y%m%d", &d);
        return std::string(s);
    };
    const std::string today = day(t), yesterday = day(t - 86400);
    const Bytes inner = fmt08(two_keys(), 2);
    auto list_of = [&](const std::string &id, const std::string &expiry, uint8_t version = 1) {
        return item(PEDRKI_TAG_LIST, cat({item(PEDRKI_TAG_DEV_ID, as_b(id)), item(PEDRKI_TAG_VERSION, {version}),
                                           item(PEDRKI_TAG_EXPIRED_DATE, as_b(expiry)),
                                           item(PEDRKI_TAG_KEY_BLOCK_FMT08, inner)}));
    };
    // A list is taken once: each accepted case signs a list of its own (the version item differs).
    const Bytes good_list = list_of("zun|v592|testsn01", today), list2 = list_of("zun|v592|testsn01", today, 2),
                list3 = list_of("zun|v592|testsn01", today, 3);
    // The signature covers the whole list item with its 3-byte header. The store of accepted
    // lists, checked at the end, uses a digest of the value without it.
    const Bytes h = sha256(good_list);
    const Bytes sig_di = rsa_op(signer->pkey, h, RSA_PKCS1_PADDING, true, EVP_sha256());
    const Bytes sig_di2 = rsa_op(signer->pkey, sha256(list2), RSA_PKCS1_PADDING, true, EVP_sha256());
    const Bytes sig_h = rsa_op(signer->pkey, sha256(list3), RSA_PKCS1_PADDING, true);
    Bytes type2(256, 0xA5);
    // A complete encryption-type block, 00 02, filler, 00 and the right hash in the last 32 bytes,
    // with the separator at 256 - 33 = 223. The hash would match, so a refusal shows that the
    // block type is checked too.
    type2[0] = 0, type2[1] = 2, type2[256 - 33] = 0;
    std::copy(h.begin(), h.end(), type2.end() - 32);
    const Bytes sig_t2 = rsa_op(signer->pkey, type2, RSA_NO_PADDING, true);
    auto msg = [&](const Bytes &list, const Bytes &sig, uint8_t alg = 1, const Bytes *crl = nullptr) {
        Bytes m = cat({{9}, list, item(PEDRKI_TAG_SIG_ALG, {alg}), item(PEDRKI_TAG_SIG, sig),
                       item(PEDRKI_TAG_RKISK_PUK, signer_cert)});
        if (crl) m = cat({m, item(PEDRKI_TAG_CRL, *crl)});
        return m;
    };
    auto signed_msg = [&](const Bytes &list) {
        return msg(list, rsa_op(signer->pkey, sha256(list), RSA_PKCS1_PADDING, true, EVP_sha256()));
    };
    Bytes changed = good_list;
    // Byte 10 falls into the device name, after two 3-byte headers and four characters. The
    // expected error is the signature's and not the other device's, so the signature is judged
    // first.
    changed[10] ^= 1;
    const Bytes crl_none = crl_of(sys, {}), crl_signer = crl_of(sys, {9});
    struct Case {
        const char *name;
        Bytes m;
        int want;
    } cases[] = {
        {"DigestInfo and H, with a CRL", msg(good_list, sig_di, 1, &crl_none), 0},
        {"no CRL", msg(list2, sig_di2), 0},
        {"H alone", msg(list3, sig_h), 0},
        {"the first list again", msg(good_list, sig_di), ERR_RKI_EXPIRED},
        {"the second again, with a CRL", msg(list2, sig_di2, 1, &crl_none), ERR_RKI_EXPIRED},
        {"type-2 block", msg(good_list, sig_t2), ERR_RKI_SIGNATURE},
        {"expired yesterday", signed_msg(list_of("zun|v592|testsn01", yesterday)), ERR_RKI_EXPIRED},
        {"another device", signed_msg(list_of("zun|v592|testsn02", today)), ERR_RKI_OTHER_DEVICE},
        {"changed list byte", msg(changed, sig_di), ERR_RKI_SIGNATURE},
        {"signature algorithm 2", msg(good_list, sig_di, 2), ERR_PED_BAD_ARG},
        {"signer revoked", msg(good_list, sig_di, 1, &crl_signer), ERR_CERT_REVOKED},
        {"no signature item", cat({{9}, good_list, item(PEDRKI_TAG_SIG_ALG, {1}), item(PEDRKI_TAG_RKISK_PUK, signer_cert)}),
         ERR_RKI_TLV_MISSING},
    };
    // The order counts: the repeats need the accepted lists before them. The type-2 case signs a
    // list already taken and still reports the signature, so that check comes before the one for
    // repeats.
    for (const Case &c : cases) EXPECT_EQ(inject(c.m), c.want) << c.name;
    // The store of lists taken: one record per accepted list, enciphered on its own, its digest,
    // expiry and CRC.
    const std::string seen = file(PEDRKI_SEEN_FILE);
    // Three lists were accepted, and neither the repeats nor the refused ones add a record.
    ASSERT_EQ(seen.size(), 3u * 48u);
    const Bytes values[] = {Bytes(good_list.begin() + 3, good_list.end()), Bytes(list2.begin() + 3, list2.end()),
                            Bytes(list3.begin() + 3, list3.end())};
    for (size_t i = 0; i < 3; ++i) {
        const std::string p = pedtest::openssl_decipher(seen.substr(i * 48, 48));
        ASSERT_EQ(p.size(), 48u);
        EXPECT_EQ(as_b(p.substr(0, 32)), sha256(values[i])) << i;
        EXPECT_EQ(p.substr(32, 8), today) << i;
        const auto *u = reinterpret_cast<const unsigned char *>(p.data());
        EXPECT_EQ(CalcCRC(u, 44, 0), u[44] | uint32_t(u[45]) << 8 | uint32_t(u[46]) << 16 | uint32_t(u[47]) << 24) << i;
    }
    // Certificate and item errors are turned into codes of the general range, and a code already
    // in that range passes unchanged.
    EXPECT_EQ(iPedRkiErrMap(ERR_CERT_SIGNATURE), ERR_PED_UNIQUENESS);
    EXPECT_EQ(iPedRkiErrMap(ERR_RKI_TLV_MISSING), ERR_PED_BAD_ARG);
    EXPECT_EQ(iPedRkiErrMap(ERR_PED_KCV_MAC), ERR_PED_KCV_MAC);
}

TEST_F(RkiInject, Format0AAnswersCheckValuesAndUnbinding) {
    const Bytes ipek = H("6AC292FAA1315B4D858AB3A3D7D5933A");
    auto msg0a = [&](const Bytes &list, uint32_t count) {
        return cat({{10}, item(PEDRKI_TAG_KEY_CNT, be32(count)), item(PEDRKI_TAG_LIST, list)});
    };
    Bytes m = msg0a(cat({keyblk(1, tr31ref::wrap("B0000B1TX00N0100KS18FFFF9876543210E00000", kTk, ipek)),
                         keyblk(2, tr31ref::wrap("B0000K0TB00N0000", kTk, kTmk))}),
                    2);
    // The command's payload is the message preceded by its length in two bytes, low byte first.
    Bytes ans = cmd(24, cat({{uint8_t(m.size()), uint8_t(m.size() >> 8)}, m}));
    Bytes zero(8, 0);
    Bytes tmk_kcv = pedtest::ossl_cipher("DES-EDE3-ECB", kTmk, nullptr, zero, true);
    // The check value is the first three bytes of a zero block enciphered under the key.
    tmk_kcv.resize(3);
    Bytes want = cat({item(PEDRKI_TAG_KEY_CNT, be32(2)),
                      item(PEDRKI_TAG_LIST, cat({item(PEDRKI_TAG_KEY_INFO, cat({{7, 1}, item(PEDRKI_TAG_KSN, H("FFFF9876543210E00000")),
                                                                               item(PEDRKI_TAG_KCV, H("AF8C07"))})),
                                                 item(PEDRKI_TAG_KEY_INFO, cat({{2, 2}, item(PEDRKI_TAG_KSN, {}),
                                                                               item(PEDRKI_TAG_KCV, tmk_kcv)}))}))});
    // Four bytes of result, two of length, then the items. Each key gives its type and slot, its
    // KSN and its check value; the TMK has no KSN, so that item is present with length 0.
    EXPECT_EQ(pedtest::X(ans), pedtest::X(cat({{0, 0, 0, 0, uint8_t(want.size()), uint8_t(want.size() >> 8)}, want})));
    EXPECT_EQ(stored(TYPE_TMK, 1), kTmk);
    Bytes no_ks = msg0a(keyblk(1, tr31ref::wrap("B0000B1TX00N0000", kTk, ipek)), 1);
    // The KSN comes from the block's optional KS field, which this block lacks. The result is the
    // same whether or not the caller wants an answer.
    EXPECT_EQ(PedRkiInjectKeyFmt0A(static_cast<int>(no_ks.size()), no_ks.data(), nullptr, nullptr), ERR_PED_BAD_ARG);
    int n = 512;
    Bytes out(512);
    EXPECT_EQ(PedRkiInjectKeyFmt0A(static_cast<int>(no_ks.size()), no_ks.data(), &n, out.data()), ERR_PED_BAD_ARG)
        << "a DUKPT key without its KSN stores nothing";

    // Unbinding by list: TMK 2 and AES DUKPT group 1 erased, then the salt key ends the walk with -1015.
    Bytes list = {2, 2, 81, 1, 1, 1};
    Bytes ub = cat({item(PEDRKI_TAG_SHA256, tdes_cbc(sha256(list), true)), item(PEDRKI_TAG_UNBIND_LIST, list)});
    Bytes bad = ub;
    // Byte 5 is inside the digest. The TMK must still be there afterwards, so the digest is
    // checked before the first key is erased.
    bad[5] ^= 1;
    EXPECT_EQ(PedRkiUnBindWithKeyList(static_cast<int>(bad.size()), bad.data()), ERR_RKI_DIGEST);
    EXPECT_EQ(stored(TYPE_TMK, 1), kTmk);
    // The list is read as pairs of type and slot, in order. The call ends in an error at the third
    // pair, but what the earlier pairs erased stays erased.
    EXPECT_EQ(PedRkiUnBindWithKeyList(static_cast<int>(ub.size()), ub.data()), ERR_PED_UNSUPPORTED);
    EXPECT_TRUE(stored(TYPE_TMK, 1).empty());

    // Unbinding: the host certificate goes, the device keys stay.
    int rc = 0;
    ASSERT_GT(read_slot(4, rc).size(), 0u);
    PedRkiAuthReset();
    EXPECT_EQ(PedRkiUnBind(), ERR_RKI_NOT_AUTH) << "outside the host's window";
    EXPECT_GT(read_slot(4, rc).size(), 0u) << "the host certificate stays";
    // Slot 4 still holds the certificate, so this handshake uses the same host key again and opens
    // the window that unbinding requires.
    handshake();
    EXPECT_EQ(PedRkiUnBind(), 0);
    read_slot(4, rc);
    EXPECT_EQ(rc, ERR_PED_KEY_EMPTY);
    int bits = 0;
    uint8_t nn[256], dd[256];
    EXPECT_EQ(PedRkiReadPvk(5, &bits, nn, dd), 0);
}

TEST_F(RkiInject, TokensAndTheWindow) {
    // A second good token 14 minutes after the first keeps the window until minute 29.
    const Bytes tk0 = kTk;
    term->ctl("time step 840000ms");
    handshake();
    term->ctl("time step 840000ms");
    // At minute 28 the first token is 28 minutes old and the second 14, so the window is open only
    // if the second restarted the count. Two minutes later the second is 16 minutes old, past the
    // limit of 15.
    vPedRkiAuthTimeoutCheck();
    EXPECT_EQ(PedRkiAuthWindowOpen(), 1) << "minute 28";
    term->ctl("time step 120000ms");
    vPedRkiAuthTimeoutCheck();
    EXPECT_EQ(PedRkiAuthWindowOpen(), 0) << "minute 30";
    term->ctl("log flush");
    EXPECT_NE(pedtest::slurp(term->path("/sim/log/main.log")).find("INFO: Verify dev token over 15 mins, clear auth data"),
              std::string::npos);
    // Closing the window also drops the transport key and the drawn data. The request for
    // authentication data below fails until new data is drawn.
    EXPECT_EQ(PedRkiAuthTransportKey(nullptr), 0);
    EXPECT_EQ(inject(fmt08(two_keys(), 2)), ERR_RKI_NOT_AUTH);
    int len = 1280;
    Bytes out(1280);
    EXPECT_EQ(PedRkiGetDevAuthData(6, 0, nullptr, &len, out.data()), ERR_RKI_NOT_AUTH);

    // Tokens: 20 bytes, 24 bytes of data sent as 32, other data.
    ASSERT_EQ(PedRkiGenDevAuthData(24, 16), 0);
    len = 1280;
    ASSERT_EQ(PedRkiGetDevAuthData(6, 0, nullptr, &len, out.data()), 0);
    Bytes blk(256);
    ASSERT_EQ(iTlvUnPack(len, out.data(), PEDRKI_TAG_AUTH_BLK, 256, blk.data(), nullptr), 256);
    Bytes items = rsa_decrypt(own_host->pkey, blk), atd(24), tk(16);
    ASSERT_EQ(iTlvUnPack(static_cast<int>(items.size()), items.data(), PEDRKI_TAG_AT_D, 24, atd.data(), nullptr), 24);
    ASSERT_EQ(iTlvUnPack(static_cast<int>(items.size()), items.data(), PEDRKI_TAG_TK, 16, tk.data(), nullptr), 16);
    Bytes dg(32);
    ASSERT_EQ(iTlvUnPack(static_cast<int>(items.size()), items.data(), PEDRKI_TAG_SHA256, 32, dg.data(), nullptr), 32);
    // The digest in the block covers the random data followed by the transport key, without their
    // headers.
    EXPECT_EQ(dg, sha256(cat({atd, tk})));
    Bytes iv(8, 0);
    auto token = [&](const Bytes &data) {
        // The drawn key has 16 bytes, so the two-key form of TDES is used and not tdes_cbc, which
        // works with the 24-byte kTk.
        return item(PEDRKI_TAG_AT_D, pedtest::ossl_cipher("DES-EDE-CBC", tk, &iv, data, true));
    };
    Bytes other = atd;
    other[0] ^= 1;
    struct Case {
        const char *name;
        Bytes tok;
        int want;
    } cases[] = {
        {"20 bytes", item(PEDRKI_TAG_AT_D, Bytes(20, 1)), ERR_PED_BAD_ARG},
        {"other data", token(other), ERR_RKI_TOKEN},
        {"16 bytes", token(Bytes(atd.begin(), atd.begin() + 16)), ERR_PED_BAD_ARG},
        {"data and padding, 32 bytes", token(cat({atd, Bytes(8, 0x80)})), 0},
    };
    // 20 bytes are not whole blocks and 16 are fewer than the 24 drawn. The last token succeeds
    // after three refusals, so a wrong token does not use up the drawn data, and the 8 bytes after
    // the data are not compared.
    for (const Case &c : cases)
        EXPECT_EQ(PedRkiVerifyDevAuthToken(static_cast<int>(c.tok.size()), c.tok.data()), c.want) << c.name;
    EXPECT_NE(kTk, tk0);
}

// The switch's answer shapes.
TEST_F(RkiInject, SwitchAnswerShapes) {
    struct Case {
        const char *name;
        uint32_t c;
        Bytes payload;
        std::string want;  // the answer payload in hex, or its first bytes followed by "..."
    } cases[] = {
        {"3: private keys stay", 3, {4}, "11fcffff"},
        {"19", 19, {}, "00000000"},
        {"11 with L 1,281", 11, cat({{6, 0x01, 0x05}, Bytes(1281, 0), {0, 5}}), "15fcffff"},
        {"11 with L 0", 11, {6, 0, 0, 0, 5}, "00000000..."},
        {"11 at index 5", 11, {5, 0, 0, 0, 5}, "26f1ffff0000"},
        {"31 failing", 31, {0, 0, 0, 0, 0, 5}, "15fcffff0000"},
        {"25 without a certificate message", 25, {0, 0, 0, 0, 0, 5}, "15fcffff0000"},
        {"14: no host record", 14, {0, 24, 0}, "81feffff"},
        {"10 with 23 bytes", 10, {23, 16}, "15fcffff"},
        {"16 item 1", 16, {1}, "0100000003"},
        {"16 item 2, none stored", 16, {2}, "27f1ffff"},
    };
    // The first four bytes are the result in little-endian order: 15 FC FF FF is -1003. Commands
    // that return data add a two-byte length, which is 0 on failure. The length bytes 01 05 in the
    // payload are 0x0501 = 1,281.
    for (const Case &c : cases) {
        std::string got = pedtest::X(cmd(c.c, c.payload));
        if (c.want.size() > 3 && c.want.compare(c.want.size() - 3, 3, "...") == 0)
            EXPECT_EQ(got.substr(0, c.want.size() - 3), c.want.substr(0, c.want.size() - 3)) << c.name;
        else
            EXPECT_EQ(got, c.want) << c.name;
    }
    Bytes ans(64);
    uint32_t n = 0;
    EXPECT_EQ(PedRkiCommand(47, nullptr, 0, ans.data(), &n), -1) << "the switch answers 47 without payload";
}

// ISO 9797-1 algorithm 1, padding method 3, under a TDES key: CBC-MAC of {bit length, data, zeros}.
Bytes mac_9797_1_p3(const Bytes &key, const Bytes &data) {
    // Method 3 puts the length in bits in front as a block of its own. A 132-byte point has 1,056
    // bits, 0x420, so the text is 8 + 132 = 140 bytes and is filled to 144. The MAC is the last
    // cipher block.
    Bytes m = cat({{0, 0, 0, 0}, be32(static_cast<uint32_t>(data.size() * 8)), data});
    m.resize((m.size() + 7) / 8 * 8, 0);
    Bytes iv(8, 0);
    Bytes c = pedtest::ossl_cipher(pedtest::des_name(key.size(), "CBC"), key, &iv, m, true);
    return Bytes(c.end() - 8, c.end());
}

// The P-521 agreement under the host's MAC key and a format-0C message under its secret.
TEST_F(RkiInject, EllipticCurveAgreementAndFormat0C) {
    const Bytes tmak = H("0F1E2D3C4B5A69788796A5B4C3D2E1F0"), zero(8, 0);
    Bytes kcv = pedtest::ossl_cipher("DES-EDE3-ECB", tmak, nullptr, zero, true);
    kcv.resize(4);
    Bytes wrong_kcv = kcv;
    wrong_kcv[0] ^= 1;
    auto step1 = [&](const Bytes &check, Bytes *ans) {
        Bytes m = cat({item(PEDRKI_TAG_TMAK, rsa_op(enc->pkey, tmak, RSA_PKCS1_PADDING, false)), item(PEDRKI_TAG_KCV, check)});
        ans->assign(512, 0);
        int n = 512;
        int r = PedRkiGenEcdhDevKey(static_cast<int>(m.size()), m.data(), &n, ans->data());
        // A failed call leaves ans empty, so nothing from it can be unpacked by mistake.
        ans->resize(r == 0 ? static_cast<size_t>(n) : 0);
        return r;
    };
    Bytes ans;
    EXPECT_EQ(step1(wrong_kcv, &ans), ERR_PED_KCV_MAC);
    ASSERT_EQ(step1(kcv, &ans), 0);
    const int al = static_cast<int>(ans.size());
    Bytes curve(1), dq(136), dqmac(4);
    ASSERT_EQ(iTlvUnPack(al, ans.data(), PEDRKI_TAG_CURVE_NAME, 1, curve.data(), nullptr), 1);
    EXPECT_EQ(curve[0], 1);
    ASSERT_EQ(iTlvUnPack(al, ans.data(), PEDRKI_TAG_DQ, 136, dq.data(), nullptr), 136);
    ASSERT_EQ(iTlvUnPack(al, ans.data(), PEDRKI_TAG_DQMAC, 4, dqmac.data(), nullptr), 4);
    Bytes point = tdes_cbc(dq, false);
    // A P-521 coordinate takes 66 bytes, so the point has 132 and travels with 4 bytes of padding
    // in 136. The MAC covers the 132 clear bytes without the padding.
    point.resize(132);
    Bytes mac = mac_9797_1_p3(tmak, point);
    EXPECT_EQ(Bytes(mac.begin(), mac.begin() + 4), dqmac);

    // The device's point lies on P-521 (OpenSSL refuses a public key off the curve).
    Bytes pub = cat({{0x04}, point});
    // The terminal sends the bare coordinates, and OpenSSL expects the 04 byte of an uncompressed
    // point before them, 133 bytes in all.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("group", const_cast<char *>("P-521"), 0),
                           OSSL_PARAM_construct_octet_string("pub", pub.data(), pub.size()), OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX *fc = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *dev = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(fc), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(fc, &dev, EVP_PKEY_PUBLIC_KEY, params), 1);
    EVP_PKEY_CTX_free(fc);
    EVP_PKEY_CTX *chk = EVP_PKEY_CTX_new(dev, nullptr);
    EXPECT_EQ(EVP_PKEY_public_check(chk), 1);
    EVP_PKEY_CTX_free(chk);

    // The host's point and MAC; its shared secret.
    EVP_PKEY *host = EVP_EC_gen("P-521");
    Bytes hpub(200);
    size_t hl = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(host, "pub", hpub.data(), hpub.size(), &hl), 1);
    ASSERT_EQ(hl, 133u);
    Bytes hpoint(hpub.begin() + 1, hpub.begin() + 133);
    // The host's half mirrors the terminal's: the point goes under the transport key, padded, and
    // its MAC is made over the clear coordinates.
    Bytes hq = tdes_cbc(cat({hpoint, Bytes(4, 0)}), true), hmac = mac_9797_1_p3(tmak, hpoint);
    EVP_PKEY_CTX *dc = EVP_PKEY_CTX_new(host, nullptr);
    size_t sl = 66;
    Bytes secret(66);
    ASSERT_EQ(EVP_PKEY_derive_init(dc), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(dc, dev), 1);
    ASSERT_EQ(EVP_PKEY_derive(dc, secret.data(), &sl), 1);
    EVP_PKEY_CTX_free(dc);
    EVP_PKEY_free(dev);
    EVP_PKEY_free(host);
    auto step2 = [&](const Bytes &m4) {
        Bytes m = cat({item(PEDRKI_TAG_CURVE_NAME, {1}), item(PEDRKI_TAG_HQ, hq), item(PEDRKI_TAG_HQMAC, m4)});
        return PedRkiMakeEcdhKey(static_cast<int>(m.size()), m.data());
    };
    // The MAC must have exactly 4 bytes; a shorter one is refused even when its bytes agree. The
    // correct message right after it succeeds, so the refusal leaves the terminal's half of the
    // agreement in place.
    EXPECT_EQ(step2(Bytes(hmac.begin(), hmac.begin() + 3)), ERR_PED_MAC) << "3 bytes, even matching";
    ASSERT_EQ(step2(Bytes(hmac.begin(), hmac.begin() + 4)), 0);
    Bytes mine(66);
    ASSERT_EQ(PedRkiAuthSharedSecret(mine.data()), 66);
    EXPECT_EQ(mine, secret);

    // A format-0C message inside format 08: an AES data key under the secret's first 32 bytes.
    const Bytes aes = H("00112233445566778899AABBCCDDEEFF");
    // Just the first 32 of the 66 secret bytes serve as the key, the size of an AES-256 key. The
    // message travels as one item of an outer format-08 message, whose count is therefore 1.
    Bytes f0c = cat({{0x0C}, item(PEDRKI_TAG_KEY_CNT, be32(1)),
                     item(PEDRKI_TAG_LIST, keyblk(3, tr31ref::wrap("D0000D0AB00N0000", Bytes(secret.begin(), secret.begin() + 32), aes)))});
    ASSERT_EQ(inject(fmt08(item(PEDRKI_TAG_KEY_BLOCK_FMT0C, f0c), 1)), 0);
    PedKeyRecord rec;
    // Slot 3 of the block is record 2. The key list in the next check shows the type and the slot
    // as the block counts it.
    ASSERT_EQ(iReadAesKey(TYPE_AES_TDK, &rec, 2), 0);
    EXPECT_EQ(Bytes(rec.aucKey, rec.aucKey + rec.ucKeyLen), aes);
    EXPECT_EQ(pedtest::X(last()), "2003");
    // Neither the MAC key nor the secret nor the key under it at rest or in a log.
    expect_no_secrets(std::vector<Bytes>{tmak, secret, aes});
}

// No transport key, KTK, MAC key or injected key at rest or in a log after the key messages.
TEST_F(RkiInject, NoClearKeysAtRestOrInLogs) {
    // One message of each format runs before the search, so every value in the list has really
    // passed through the terminal: the KTK and two keys in format 08, the DUKPT key under the
    // transport key in format 0A.
    ASSERT_EQ(inject(fmt08(two_keys(), 2)), 0);
    const Bytes ipek = H("6AC292FAA1315B4D858AB3A3D7D5933A");
    Bytes m = cat({{10}, item(PEDRKI_TAG_KEY_CNT, be32(1)),
                   item(PEDRKI_TAG_LIST, keyblk(1, tr31ref::wrap("B0000B1TX00N0100KS18FFFF9876543210E00000", kTk, ipek)))});
    int n = 512;
    Bytes out(512);
    ASSERT_EQ(PedRkiInjectKeyFmt0A(static_cast<int>(m.size()), m.data(), &n, out.data()), 0);
    expect_no_secrets(std::vector<Bytes>{kTk, kKtk, kTmk, kTdk, ipek});
}

}  // namespace
