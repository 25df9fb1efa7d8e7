// Key blocks of X9.143: the published example blocks of both versions, the key derivation
// against a reference over OpenSSL, and malformed blocks the decoder must refuse.
#include <gtest/gtest.h>
#include <ctype.h>
#include <string.h>

#include "ped_alg/ped_tr31.h"
#include "tr31_ref.h"

namespace {

using pedtest::Bytes;
using pedtest::H;
using pedtest::X;

struct Decoded {
    int rc;
    std::string key;
    PedTr31Header hdr;
};

std::string up(std::string s) {
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

Decoded decode(const std::string &block, const Bytes &kbpk) {
    Decoded d{};
    unsigned char key[32] = {}, klen = 0;
    d.rc = DecodeTR31Key(static_cast<int>(block.size()), reinterpret_cast<const unsigned char *>(block.data()),
                         static_cast<unsigned char>(kbpk.size()), kbpk.data(), &klen, key, &d.hdr);
    if (d.rc == 0) d.key = up(X(key, klen));
    return d;
}

// The writing path's rules (strict = 0).
int decode_loose(const std::string &block, const Bytes &kbpk, std::string *key = nullptr, PedTr31Header *h = nullptr) {
    unsigned char k[32] = {}, klen = 0;
    PedTr31Header hdr;
    int rc = PedTr31Decode(static_cast<int>(block.size()), reinterpret_cast<const unsigned char *>(block.data()),
                           static_cast<int>(kbpk.size()), kbpk.data(), 0, &hdr, &klen, k, nullptr);
    if (rc == 0 && key) *key = up(X(k, klen));
    if (h) *h = hdr;
    return rc;
}

using tr31ref::Example;
using tr31ref::kExamples;

TEST(Tr31, PublishedBlocksDecodeToTheirKeys) {
    for (const Example &e : kExamples) {
        SCOPED_TRACE(e.block);
        Decoded d = decode(e.block, H(e.kbpk));
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.key, e.key);
        std::string loose;
        ASSERT_EQ(decode_loose(e.block, H(e.kbpk), &loose), 0);
        EXPECT_EQ(loose, e.key);
    }
    Decoded d = decode(kExamples[2].block, H(kExamples[2].kbpk));
    EXPECT_EQ(d.hdr.usKeyUsage, 0x4230);
    EXPECT_EQ(d.hdr.ucKeyAlg, 'T');
    EXPECT_EQ(d.hdr.ucModeOfUse, 'X');
    EXPECT_EQ(d.hdr.usKeyVersion, 0x3132);
    EXPECT_EQ(d.hdr.ucExportability, 'S');
    EXPECT_EQ(d.hdr.ucKsnLen, 10);
    EXPECT_EQ(up(X(d.hdr.aucKsn, 10)), "00604B120F9292800000");
}

// The derivation equals the reference for every variant (and so does the key derived from it).
TEST(Tr31, DerivationMatchesReference) {
    const Bytes k32 = H("88E1AB2A2E3DD38C1FA039A536500CC8A87AB9D62DC92C01058FA79F44657DE6");
    struct V {
        int variant;
        size_t len;
        bool aes;
    } vs[] = {{0, 16, false}, {1, 24, false}, {2, 16, true}, {3, 24, true}, {4, 32, true}};
    for (const V &v : vs)
        for (int usage = 0; usage < 2; ++usage) {
            Bytes kbpk(k32.begin(), k32.begin() + static_cast<long>(v.len));
            unsigned char out[32];
            ASSERT_EQ(s_DeriveKey(kbpk.data(), usage, v.variant, out), 0);
            EXPECT_EQ(X(out, v.len), X(tr31ref::derive(kbpk, usage, v.aes))) << v.variant << " " << usage;
        }
    unsigned char out[32];
    EXPECT_EQ(s_DeriveKey(k32.data(), 2, 0, out), -1003);
    EXPECT_EQ(s_DeriveKey(k32.data(), 0, 5, out), -1003);
}

TEST(Tr31, MalformedAndRefusedBlocks) {
    const Bytes kB = H("DD7515F2BFC17F85CE48F3CA25CB21F6");
    const Bytes kD = H("88E1AB2A2E3DD38C1FA039A536500CC8A87AB9D62DC92C01058FA79F44657DE6");
    const Bytes key = H("3F419E1CB7079442AA37474C2EFBF8B8");
    std::string good = kExamples[0].block;
    std::string bodyChanged = good;
    bodyChanged[20] = bodyChanged[20] == '0' ? '1' : '0';
    std::string nonHex = good;
    nonHex[30] = 'G';
    // Header of 20 characters for "B" (one 4-character optional block): refused by both.
    std::string b20 = tr31ref::wrap("B0000P0TE00E0100PB04", kB, key);
    // "D" header of 24 characters: written, but not by DecodeTR31Key.
    std::string d24 = tr31ref::wrap("D0000P0AE00E0100PB081234", kD, key);
    // Extended optional block: "00", n = 2, length 000A (10 characters in all).
    std::string ext = tr31ref::wrap("D0000P0AE00E0200PB0002000APB06AB", kD, key);
    // An optional block that claims more than the block holds.
    std::string longOpt = tr31ref::wrap("B0000P0TE00E0100PBFF", kB, key);
    // A key-length field above 32 bytes.
    Bytes big(40, 0x5A);
    std::string bigKey = tr31ref::wrap("D0000P0AE00E0000", kD, big);
    // Lower-case hex (X9.143 writes upper case only) in the key data, in the MAC.
    auto lower_from = [](std::string b, size_t from) {
        for (size_t i = from; i < b.size(); ++i) b[i] = static_cast<char>(tolower(static_cast<unsigned char>(b[i])));
        return b;
    };
    std::string lowerData = lower_from(good, 16), lowerMac = lower_from(good, good.size() - 16);
    ASSERT_NE(lowerMac, good) << "the MAC holds a letter";
    struct Case {
        const char *what;
        std::string block;
        Bytes kbpk;
        int strict_rc, loose_rc;
    } cases[] = {
        {"body character changed", bodyChanged, kB, -3824, -3824},
        {"non-hex body", nonHex, kB, -1003, -1003},
        {"B header of 20", b20, kB, -1003, -1003},
        {"D header of 24", d24, kD, -1003, 0},
        {"extended optional block", ext, kD, 0, 0},
        {"optional block past the end", longOpt, kB, -1003, -1003},
        {"key over 32 bytes", bigKey, kD, -1003, -1003},
        {"lower-case key data and MAC", lowerData, kB, -1003, -1003},
        {"lower-case MAC", lowerMac, kB, -1003, -1003},
        {"KBPK of 20", good, Bytes(20, 1), -3814, -3814},
        {"B with a 32-byte KBPK", good, kD, -1003, -1003},
        {"version C", "C" + good.substr(1), kB, -1003, -1003},
        {"length above the data", good.substr(0, 60), kB, -1003, -1003},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.block, c.kbpk).rc, c.strict_rc);
        EXPECT_EQ(decode_loose(c.block, c.kbpk), c.loose_rc);
    }
    // The extended block is skipped as one 10-character block.
    Decoded d = decode(ext, kD);
    EXPECT_EQ(d.key, up(X(key)));
}

// An optional block over 255 characters: its extended length reads in both forms hosts write,
// "00" "02" and four hex digits (the count in bytes, the form this project writes) and "00" "04"
// and four hex digits (the count in digits); another count is refused.
TEST(Tr31, ExtendedOptionalBlockLengthInBothForms) {
    const Bytes kD = H("88E1AB2A2E3DD38C1FA039A536500CC8A87AB9D62DC92C01058FA79F44657DE6");
    const Bytes kB = H("DD7515F2BFC17F85CE48F3CA25CB21F6");
    const Bytes key = H("3F419E1CB7079442AA37474C2EFBF8B8");
    // 10 characters of block header and 310 of data: 320 (0x0140), a header of 336 characters.
    const std::string data(310, 'A');
    struct Case {
        const char *what;
        std::string header;
        const Bytes &kbpk;
        int rc;
    } cases[] = {
        {"D, count 02", "D0000P0AE00E0100PB0002" "0140" + data, kD, 0},
        {"D, count 04", "D0000P0AE00E0100PB0004" "0140" + data, kD, 0},
        {"B, count 04", "B0000P0TE00E0100PB0004" "0140" + data, kB, 0},
        {"D, count 03", "D0000P0AE00E0100PB0003" "0140" + data, kD, -1003},
        {"D, count 04, length below its header", "D0000P0AE00E0100PB0004" "0009" + data, kD, -1003},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string block = tr31ref::wrap(c.header, c.kbpk, key);
        Decoded d = decode(block, c.kbpk);
        EXPECT_EQ(d.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(d.key, up(X(key)));
        }
        std::string loose;
        EXPECT_EQ(decode_loose(block, c.kbpk, &loose), c.rc);
    }
}

TEST(Tr31, OptionalBlocksFillTheKsn) {
    const Bytes kD = H("88E1AB2A2E3DD38C1FA039A536500CC8A87AB9D62DC92C01058FA79F44657DE6");
    const Bytes key = H("1273671EA26AC29AFA4D1084127652A1");
    std::string ik = tr31ref::wrap("D0000B1AX00N0200IK141234567890123456PB0CAAAAAAAA", kD, key);
    PedTr31Header h;
    std::string k;
    ASSERT_EQ(decode_loose(ik, kD, &k, &h), 0);
    EXPECT_EQ(k, up(X(key)));
    EXPECT_EQ(h.ucKsnLen, 12);
    EXPECT_EQ(up(X(h.aucKsn, 12)), "123456789012345600000000");
    Decoded d = decode(ik, kD);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(up(X(d.hdr.aucKsn, 12)), "123456789012345600000000");
}

TEST(Tr31, NameChars) {
    EXPECT_EQ(iCheckNameChars("Abc_09", 6), 0);
    EXPECT_EQ(iCheckNameChars("a b", 3), -1);
    EXPECT_EQ(iCheckNameChars("a-b", 3), -1);
    EXPECT_EQ(iCheckNameChars("ab", -1), -1);
    EXPECT_EQ(iCheckNameChars("", 0), 0);
}

}  // namespace
