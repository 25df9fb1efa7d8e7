// PIN blocks (the parts without random fill), digests, MGF1 and the byte, text and process helpers.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_pinblock.h"
#include "ped_alg/ped_util.h"
#include "platform_term.h"
#include "testhex.h"

using namespace pedtest;

namespace {

// ---- PIN blocks ------------------------------------------------------------------------------

Bytes plain_pin(const char *account, int kind, const char *pin, int *rc) {
    // The same buffer carries the PIN digits in and the 8-byte block out. The zero fill ends the
    // digits, as memcpy copies no terminator. The returned bytes are a PIN block only if rc is 0.
    unsigned char buf[16] = {0};
    memcpy(buf, pin, strlen(pin));
    *rc = iMakePlainPin(account, kind, static_cast<int>(strlen(pin)), buf);
    return Bytes(buf, buf + 8);
}

TEST(PedPinBlock, Format0AndPrefixBlock) {
    int rc;
    // The PIN field 041234ffffffffff is XORed with the account field 0000401234567890. The first
    // two bytes stay 0412, then 34 XOR 40 gives 74 and ff XOR 12 gives ed.
    Bytes b = plain_pin("0000401234567890", 0, "1234", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(X(b), "041274edcba9876f");
    EXPECT_EQ(X(plain_pin("9999401234567890", 0, "1234", &rc)), "041274edcba9876f");  // chars 1-4 unused
    // In kind 3 the PIN sits at the right end of the block. Five digits leave a 0 between 987654
    // and the PIN, six fill the space exactly, and eight replace the 54 of 987654.
    EXPECT_EQ(X(plain_pin("987654abcdefghij", 3, "12345", &rc)), "1234987654012345");
    EXPECT_EQ(X(plain_pin("987654abcdefghij", 3, "123456", &rc)), "1234987654123456");
    EXPECT_EQ(X(plain_pin("987654abcdefghij", 3, "12345678", &rc)), "1234987612345678");
    // Only 54 is left after the first four characters, so the third byte is ff XOR 54 = ab and the
    // rest are XORed with 0. An empty PIN is accepted, unlike one of 1 to 3 digits.
    EXPECT_EQ(X(plain_pin("987654", 0, "", &rc)), "00ffabffffffffff");  // short field: NULs read as 0
    EXPECT_EQ(rc, 0);
}

TEST(PedPinBlock, LengthAndKindChecks) {
    for (int kind = 0; kind <= 3; ++kind) {
        for (const char *pin : {"1", "12", "123", "1234567890123"}) {
            int rc;
            plain_pin("0000401234567890", kind, pin, &rc);
            EXPECT_EQ(rc, PED_ERR_PIN_LEN) << kind << " " << pin;
        }
    }
    unsigned char buf[16] = "1234";
    // The PIN length is valid here, so the code comes from the kind: 4 is outside the range 0 to
    // 3.
    EXPECT_EQ(iMakePlainPin("0000401234567890", 4, 4, buf), -1003);
    unsigned char jis[8];
    EXPECT_EQ(iMakeJisPinBlock("0002", 3, "999", jis), PED_ERR_PIN_LEN);
    unsigned char out16[16];
    EXPECT_EQ(iMakePinBlock128("0000401234567890", 15, "123456789012345", out16), PED_ERR_PIN_LEN);
    unsigned char f4[32];
    // An account number of 20 digits is refused with the same code as a bad PIN length, so the
    // code alone does not tell which argument was wrong.
    EXPECT_EQ(iMakeIso4PinFields("12345678901234567890", "1234", f4), PED_ERR_PIN_LEN);
    EXPECT_EQ(iMakeIso4PinFields("1234567890123", "1234567890123", f4), PED_ERR_PIN_LEN);
}

TEST(PedPinBlock, JisPackedAnd128) {
    unsigned char out[8];
    ASSERT_EQ(iMakeJisPinBlock("0002", 4, "9999", out), 0);
    EXPECT_EQ(X(out, 8), "3030313004040404");
    s_PackPinPadF(5, "12345", out);
    EXPECT_EQ(X(out, 8), "12345fffffffffff");
    unsigned char b[16];
    // The 16-byte form XORs the twelve account digits 401234567890 into the last six bytes only:
    // ff XOR 40 gives bf. The ten bytes before them keep the plain PIN field.
    ASSERT_EQ(iMakePinBlock128("0000401234567890", 4, "1234", b), 0);
    EXPECT_EQ(X(b, 16), "041234ffffffffffffffbfedcba9876f");
}

// The PIN field takes bytes 0 to 15 and the account field bytes 16 to 31. The account field starts
// with the digit count above 12: 13 digits give 1, while 11 digits give 0 and are padded on the
// left to 012345678901. Only the first 8 bytes of the PIN field are compared.
TEST(PedPinBlock, Format4PanField) {
    unsigned char f[32];
    ASSERT_EQ(iMakeIso4PinFields("12345678901", "1234", f), 0);
    EXPECT_EQ(X(f + 16, 16), "00123456789010000000000000000000");
    EXPECT_EQ(X(f, 8), "441234aaaaaaaaaa");
    ASSERT_EQ(iMakeIso4PinFields("1234567890123", "12345", f), 0);
    EXPECT_EQ(X(f + 16, 16), "11234567890123000000000000000000");
    EXPECT_EQ(X(f, 8), "4512345aaaaaaaaa");
}

TEST(PedPinBlock, ParseUndoesEveryKind) {
    const char *acct = "0000401234567890";
    for (int kind = 0; kind <= 3; ++kind) {
        for (const char *pin : {"", "1234", "12345", "123456789012"}) {
            SCOPED_TRACE(std::to_string(kind) + " " + pin);
            int rc;
            if (kind == 1 || kind == 2) continue;  // random fill: covered with the seeded source
            Bytes b = plain_pin(acct, kind, pin, &rc);
            ASSERT_EQ(rc, 0);
            int len = -1;
            // The parser works in place: b holds the block before the call and the recovered
            // fields after it.
            ASSERT_EQ(iParsePlainPinBlock(kind, acct, b.data(), &len), 0);
            // Two hex digits, the format and the PIN length, come before the PIN in kind 0, hence
            // the offset of 2. A 12-digit PIN reaches into the bytes that were XORed with the
            // account, so it shows that the XOR was undone.
            std::string digits = X(b).substr(2, strlen(pin));
            if (kind == 0) {
                EXPECT_EQ(len, static_cast<int>(strlen(pin)));
                EXPECT_EQ(digits, pin);
            }
            if (kind == 3) {
                EXPECT_EQ(X(b).substr(16 - strlen(pin)), pin);
            }
        }
    }
    // Both pointers are null, so an unknown kind has to be refused before either is used.
    EXPECT_EQ(iParsePlainPinBlock(5, acct, nullptr, nullptr), -1003);
}

// ---- digests -------------------------------------------------------------------------------

TEST(PedHash, OsShaModes) {
    struct Case {
        int mode;
        const char *digest;
    } cases[] = {
        {1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
              "8086072ba1e7cc2358baeca134c825a7"},
        {512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto &c : cases) {
        unsigned char d[64];
        OsSHA(c.mode, "abc", 3, d);
        EXPECT_EQ(X(d, strlen(c.digest) / 2), c.digest) << c.mode;
    }
    unsigned char d[64];
    memset(d, 0xEE, sizeof d);
    // An unknown mode and a null input both leave the digest buffer as it was. Since OsSHA reports
    // nothing here, the 0xEE fill is how the test sees it.
    OsSHA(7, "abc", 3, d);
    OsSHA(256, nullptr, 3, d);
    EXPECT_EQ(Bytes(d, d + 64), Bytes(64, 0xEE));
    OsSHA(256, "abc", 3, nullptr);  // nothing happens
    OsSHA(256, "", 0, d);
    EXPECT_EQ(X(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(PedHash, DescriptorAndMgf1) {
    // The lookup prints a line on standard output even when it finds nothing, and that text is
    // part of what is checked. The second capture only keeps the line out of the test log.
    testing::internal::CaptureStdout();
    const ped::PedMdInfo *none = ped::ped_md_info_from_type(4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "INFO: md_info_from_type md_type = 4, 6\n");
    EXPECT_EQ(none, nullptr);
    testing::internal::CaptureStdout();
    const ped::PedMdInfo *md = ped::ped_md_info_from_type(6);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(md, nullptr);
    EXPECT_STREQ(md->name, "SHA256");
    EXPECT_EQ(md->size, 32);
    // One context serves all 17 masks, so ped_mgf_mask must leave it fit for the next call.
    ped::PedMdContext *ctx = md->ctx_alloc();
    Bytes seed = S("seed value for the mask");
    for (int blocks = 1; blocks <= 17; ++blocks) {
        // The lengths vary so that the last digest is sometimes cut: 1 block gives 31 bytes, 2
        // give 62, and 3 give the full 96.
        size_t len = static_cast<size_t>(blocks) * 32 - (blocks % 3);
        Bytes mask(len, 0);
        ASSERT_EQ(ped::ped_mgf_mask(mask.data(), len, seed.data(), seed.size(), ctx), 0);
        Bytes ref;
        // Reference MGF1: hash the seed followed by a four-byte big-endian counter, join the
        // digests and cut to length. Counter 1 is appended as 00 00 00 01.
        for (uint32_t counter = 0; ref.size() < len; ++counter) {  // RFC 8017 B.2.1
            Bytes in = seed;
            for (int s = 24; s >= 0; s -= 8) in.push_back(static_cast<unsigned char>(counter >> s));
            unsigned char h[32];
            SHA256(in.data(), in.size(), h);
            ref.insert(ref.end(), h, h + 32);
        }
        ref.resize(len);
        EXPECT_EQ(mask, ref) << blocks;
    }
    md->ctx_free(ctx);
    // HMAC with a key longer than a block equals HMAC with the key's digest.
    Bytes key(100, 0x3C), msg = S("message"), kd(32);
    unsigned char a[32], b[32];
    OsSHA(256, key.data(), 100, kd.data());
    md->hmac(key.data(), 100, msg.data(), msg.size(), a);
    md->hmac(kd.data(), 32, msg.data(), msg.size(), b);
    EXPECT_EQ(X(a, 32), X(b, 32));
}

// ---- utilities -----------------------------------------------------------------------------

TEST(PedUtil, Checksums) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>("123456789");
    EXPECT_EQ(CalcCRC(s, 9, 0), 0x89A1897Fu);
    const unsigned char one = 0x01;
    // A single 01 byte from a zero start returns the polynomial itself, so bits are taken from the
    // top and not reflected. The empty input below returns the start value unchanged, so no final
    // XOR is applied.
    EXPECT_EQ(CalcCRC(&one, 1, 0), 0x04C11DB7u);
    EXPECT_EQ(CalcCRC(s, 0, 0x12345678u), 0x12345678u);
    EXPECT_EQ(CalcCRC32Std(s, 9), 0xCBF43926u);
    EXPECT_EQ(CalcCRC16(s, 9, 0), 0x31C3);  // CRC-16/XMODEM
    // The LRC is the XOR of all bytes: nine times 0x30 leaves 0x30, and 1 to 9 XORed together
    // leave 1.
    EXPECT_EQ(ucCalcLrc(s, 9), 0x31);
}

TEST(PedUtil, ConversionsAndBits) {
    unsigned char b[4];
    // An odd number of digits is filled up with an f in the last half byte.
    AscToBcd(b, "123", 3);
    EXPECT_EQ(X(b, 2), "123f");
    AscToHex("a1B2", 4, b);
    EXPECT_EQ(X(b, 2), "a1b2");
    char t[5] = {0};
    HexToAsc(b, 2, t);
    EXPECT_STREQ(t, "A1B2");
    // Only the last two decimal digits are kept, so 123 becomes 0x23.
    EXPECT_EQ(ucIntToBcd(123), 0x23);
    EXPECT_EQ(ucIntToBcd(59), 0x59);
    // The counter is 21 bits wide in three bytes. The buffer still starts with a1 from above, so
    // the result 1f shows that the top three bits are cleared, not kept.
    PutKsnCounter(0x1FFFFF, b);
    EXPECT_EQ(X(b, 3), "1fffff");
    PutKsnCounter(0xFFFFFFFF, b);
    EXPECT_EQ(X(b, 3), "1fffff");
    unsigned char le[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(GetU32LE(le), 0x12345678u);
    EXPECT_EQ(GetU32BE(le), 0x78563412u);
    EXPECT_EQ(GetU24BE(le), 0x785634u);
    EXPECT_EQ(GetU16LE(le), 0x5678);
    unsigned char sh[2] = {0x81, 0x80};
    vShiftLeft1(sh, 2);
    EXPECT_EQ(X(sh, 2), "0300");
    uint32_t bit = 0;
    int pos = 0;
    // The position counts from 1 at the most significant bit. In 0x18 the lowest set bit is 8, bit
    // 3 from the right, so its position is 32 - 3 = 29.
    iLowestSetBit(0x18, &bit, &pos);
    EXPECT_EQ(bit, 8u);
    EXPECT_EQ(pos, 29);
    unsigned char x[2] = {1, 2};
    EXPECT_EQ(iStrXor(1, x, 2, x), -301);
    EXPECT_EQ(iKeyLen2Type(24), 3);
    EXPECT_EQ(iKeyType2Len(7), 256);
    // DES keys use odd parity: 0x01 has one bit set and passes, 0x03 has two and causes -302.
    unsigned char par[2] = {0x01, 0x03};
    EXPECT_EQ(iCheckKeyParity(2, par), -302);
}

// The result is the length of the field after trimming blanks, 0 for an empty field, and -1 if the
// index is past the last field or the text does not fit. CN=terminal has 11 characters, so it
// needs a capacity of 12.
TEST(PedUtil, DelimitedFields) {
    struct Case {
        const char *text;
        int index, capacity, want;
        const char *field;
    } cases[] = {
        {"a, b ,  c ", 2, 16, 1, "c"}, {"a, b ,  c ", 1, 16, 1, "b"}, {"a, b ,  c ", 3, 16, -1, ""},
        {"a,,b", 1, 16, 0, ""},        {",x", 0, 16, 0, ""},          {"  \t ,x", 0, 16, 0, ""},
        {"CN=terminal", 0, 12, 11, "CN=terminal"},
        {"CN=terminal", 0, 11, -1, ""},  // does not fit with its terminator
        {"", 0, 4, 0, ""},
    };
    for (const auto &c : cases) {
        char out[32];
        // The Z fill ensures that an empty string in out was really written, on the -1 rows too.
        memset(out, 'Z', sizeof out);
        EXPECT_EQ(iGetDelimField(c.index, out, c.capacity, c.text, ','), c.want) << c.text << " " << c.index;
        EXPECT_STREQ(out, c.field);
    }
}

TEST(PedUtil, SerialNumberFromProperty) {
    char sn[92] = "unchanged";
    // A null and an empty property value both count as having no serial number, and the caller's
    // buffer must keep its text after the failure.
    plat_set_property("ro.fac.sn", nullptr);
    EXPECT_EQ(iGetSN(sn), -1);
    EXPECT_STREQ(sn, "unchanged");
    plat_set_property("ro.fac.sn", "");
    EXPECT_EQ(iGetSN(sn), -1);
    plat_set_property("ro.fac.sn", "N7A0012345");
    EXPECT_EQ(iGetSN(sn), 0);
    EXPECT_STREQ(sn, "N7A0012345");
}

TEST(PedUtil, ExecvpSearchesPathAndReturnsTheExitCode) {
    namespace fs = std::filesystem;
    const char *tmp = getenv("TERM_TEST_TMPDIR");
    fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) /
                   ("pedexec." + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path script = dir / "ped-child";
    // The temporary stream closes at the end of this statement. The script is therefore complete
    // and no longer open for writing when it is run.
    std::ofstream(script) << "#!/bin/sh\nexit $1\n";
    chmod(script.c_str(), 0755);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // The folder goes in front of the old PATH, so the script is found by its bare name. PATH
    // belongs to the whole process and must be put back for later tests.
    setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    char a0[] = "ped-child", a1[] = "7";
    char *argv[] = {a0, a1, nullptr};
    EXPECT_EQ(PEDExecvp("ped-child", argv), 7);
    // The log shows the raw wait status, which holds the exit code in its second byte: 7 becomes
    // 0x700. The return value is the decoded 7.
    EXPECT_EQ(plat_last_log(), "func PEDExecvp, status=0x700 ");
    char m0[] = "no-such-program-here";
    char *argv2[] = {m0, nullptr};
    // 127 is the shell's customary exit code for a program that cannot be found.
    EXPECT_EQ(PEDExecvp("no-such-program-here", argv2), 127);
    setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(dir);
}

TEST(PedMem, AllocatorAndFree) {
    // The second argument decides whether memory is given at all: 2 yields null and 1 yields a
    // block. PedFree takes the block's size as well, and both it and PedMemset must accept null.
    EXPECT_EQ(PedMalloc(32, 2), nullptr);
    void *p = PedMalloc(32, 1);
    ASSERT_NE(p, nullptr);
    PedMemset(p, 0xAB, 32);
    EXPECT_EQ(static_cast<unsigned char *>(p)[31], 0xAB);
    PedFree(p, 32);
    PedFree(nullptr, 32);
    PedMemset(nullptr, 0, 32);
}

}  // namespace
