// The card-number fields of the register's card data, checked against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ecr/ssp1126.h"
#include "host/hostkeys.h"
#include "core/filemng.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "mcore/language.h"
#include "mcore/termconfig.h"
#include "mui/cardtrack.h"
#include "simtest/terminal.h"
#include "ssp1126_fields.h"

namespace {

std::string hex_of(const unsigned char *p, unsigned n) {
    std::string s;
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// The digest as upper-case hex, 40 characters for SHA1 and 64 for SHA256, computed apart from the
// code under test.
std::string digest(const std::string &text, const char *name) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(text.data(), text.size(), out, &n, EVP_get_digestbyname(name), nullptr);
    return hex_of(out, n);
}

// Deciphers field 61 with single DES under the key, as the register does.
std::string decipher(const std::string &field61, const unsigned char key[8]) {
    // Field 61 is a row of decimal byte values joined by dashes: "18-255-7" becomes 0x12, 0xFF,
    // 0x07. The last number has no dash after it, so the end of the text stands in for one and the
    // next pos ends the loop.
    std::vector<unsigned char> in;
    size_t pos = 0;
    while (pos < field61.size()) {
        size_t dash = field61.find('-', pos);
        if (dash == std::string::npos) dash = field61.size();
        in.push_back(static_cast<unsigned char>(std::stoi(field61.substr(pos, dash - pos))));
        pos = dash + 1;
    }
    // Loaded once and kept: a load per call would add a reference each time, never dropped.
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading any provider by hand stops OpenSSL from loading the default one by itself, so it is
    // loaded here too. Without it the SHA lookups in digest() could fail after the first decipher.
    static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)deflt;
    // Single DES comes from the legacy provider. Where that can't be loaded the fetch gives null,
    // and the marker text makes the comparison fail readably.
    EVP_CIPHER *des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    if (!des) return "<no DES>";
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> out(in.size() + 8);
    int n = 0, m = 0;
    EVP_DecryptInit_ex(ctx, des, nullptr, key, nullptr);
    // Padding is off because the blocks are filled with zero bytes. With it on, OpenSSL would hold
    // back the last block and reject its ending.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_DecryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
    return std::string(reinterpret_cast<char *>(out.data()), static_cast<size_t>(n + m));
}

size_t count_numbers(const std::string &s) { return s.empty() ? 0 : 1 + static_cast<size_t>(std::count(s.begin(), s.end(), '-')); }

// Keys are read again after each test as well as before, so a key file used by one test does not
// stay in force for the next. A test's local terminal is already gone when TearDown runs.
class Ssp1126Card : public ::testing::Test {
protected:
    void SetUp() override { HostKeys_Reload(); }
    void TearDown() override { HostKeys_Reload(); }
};

TEST(Ssp1126CardCode, ByKind) {
    const struct {
        int kind;
        const char *code;
    } rows[] = {{0, "310003"}, {1, "000003"}, {2, "400003"}, {3, "170003"}, {4, "300003"}, {5, "370003"},
                {9, "180003"}, {16, "600003"}, {17, "800003"}, {6, nullptr}, {18, nullptr}, {-1, nullptr}};
    // Kinds without a code return null. The rows try a gap (6), one past the highest (18) and a
    // negative value.
    for (const auto &r : rows) {
        const char *c = SSP1126CardDataCode(r.kind);
        EXPECT_STREQ(c ? c : "none", r.code ? r.code : "none") << r.kind;
    }
}

TEST(Ssp1126CardPan, FromTrack2) {
    const struct {
        const char *track, *pan;
    } rows[] = {
        {"6037991234567890=2512", "6037991234567890"},
        {"603799123456789=2512", "603799123456789"},        // '=' at 15
        {"60379912345678901234=25", "60379912345678901234"},  // '=' at 20
        {"60379912345678=2512", ""},                          // at 14
        {"603799123456789012345=25", ""},                     // at 21
        {"6037991234567890", ""},
        {"0000000000000000=0", "0000000000000000"},
        {"", ""},
    };
    for (const auto &r : rows) {
        // Room for the longest accepted PAN, 20 digits, and its terminator. The place of the '='
        // is the PAN's length and also the return value.
        char pan[21];
        EXPECT_EQ(SSP1126PanFromTrack2(r.track, pan), static_cast<int>(strlen(r.pan))) << r.track;
        EXPECT_STREQ(pan, r.pan) << r.track;
    }
    // A null track must still clear the old text, not only return 0.
    char pan[21] = "x";
    EXPECT_EQ(SSP1126PanFromTrack2(nullptr, pan), 0);
    EXPECT_STREQ(pan, "");
}

// The masked text is the first six digits, "-##-" and then the last four, but the rows with 15 and
// 17 digits get no last four while those with 16 and 19 do. The hashes are taken over the whole
// PAN, and an empty PAN still gets the hashes of the empty text.
TEST(Ssp1126CardPan, MaskedAndHashes) {
    const struct {
        const char *pan, *masked;
    } rows[] = {
        {"6037991234567890", "603799-##-7890"},
        {"603799123456789", "603799-##-"},
        {"6037991234567890123", "603799-##-0123"},
        {"60379912345678901", "603799-##-"},
        {"", ""},
    };
    for (const auto &r : rows) {
        char masked[32] = "?", sha1[41] = "?", sha256[65] = "?";
        SSP1126MaskPan(r.pan, masked, sha1, sha256);
        EXPECT_STREQ(masked, r.masked) << r.pan;
        EXPECT_EQ(sha1, digest(r.pan, "SHA1")) << r.pan;
        EXPECT_EQ(sha256, digest(r.pan, "SHA256")) << r.pan;
    }
    // A null PAN leaves the output untouched, and null hash buffers are accepted.
    char masked[32] = "kept";
    SSP1126MaskPan(nullptr, masked, nullptr, nullptr);
    EXPECT_STREQ(masked, "kept");
}

TEST_F(Ssp1126Card, EnciphersWholeBlocksUnderTheDefaultKey) {
    // Must equal the built-in default of the card key, which applies here because the fixture has
    // reloaded the keys and the test writes no key file.
    const unsigned char key[8] = {0x2a, 0x7b, 0x4c, 0x0e, 0x53, 0xd8, 0xf1, 0x96};
    const struct {
        const char *pan;
        size_t numbers;
    } rows[] = {{"6037991234567890", 16}, {"603799123456789", 16}, {"6037991234567890123", 24}, {"60379912345678901", 24}};
    for (const auto &r : rows) {
        // The longest case fits: 24 numbers of up to three digits with 23 dashes make 95
        // characters and a terminator.
        char out[100];
        int n = SSP1126EncipherPan(r.pan, out);
        EXPECT_EQ(n, static_cast<int>(strlen(out)));
        EXPECT_EQ(count_numbers(out), r.numbers) << r.pan;
        std::string plain = decipher(out, key);
        std::string expect(r.pan);
        // The PAN is filled with zero bytes to whole 8-byte blocks: 15 digits get one and make 16,
        // 19 digits get five and make 24.
        expect.resize(r.numbers, '\0');
        EXPECT_EQ(plain, expect) << r.pan;
    }
    char out[100] = "x";
    EXPECT_EQ(SSP1126EncipherPan("", out), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(Ssp1126Card, TheCardKeyIsASetting) {
    simtest::Terminal::Options opts;
    opts.start_hub = false;
    opts.calllog = false;
    simtest::Terminal term(opts);
    term.use_here();
    std::filesystem::create_directories(term.path("/data"));
    std::string file = term.path(HOSTKEYS_FILE);
    {
        // The inner block closes the stream, so the line is on disk before the keys are read
        // again.
        std::ofstream f(file);
        f << "ecr_card_key=0011223344556677\n";
    }
    // SetUp read the keys before this file existed, so they have to be read once more.
    HostKeys_Reload();
    const unsigned char key[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    char out[100];
    SSP1126EncipherPan("6037991234567890", out);
    EXPECT_EQ(decipher(out, key), "6037991234567890");
    unsigned char mac[24];
    EXPECT_EQ(HostKeys_Get(HOSTKEY_ECR, mac), 8);  // the MAC key keeps its default
    EXPECT_EQ(hex_of(mac, 8), "0123456789ABCDEF");
}

class Ssp1126CardData : public Ssp1126Card {
protected:
    void SetUp() override {
        Ssp1126Card::SetUp();
        memset(&_PosAuth, 0, sizeof _PosAuth);
        // With '1' here the list opens with the plain purchase entry, code 0. PurchaseTypeList
        // sets '0' to see it left out.
        _PosAuth.bytes[227] = '1';
        memset(BuyTypes, 0, sizeof BuyTypes);
        set_type(0, "9999", "Other", "7");
        set_type(1, "12", "Seg B", "13");
        set_type(2, "1234", "Seg A", "12");
        BuyTypeCount = 3;
        _TerminalLanguage = 1;
        memcpy(reinterpret_cast<char *>(_TermConfig) + TC_OFF_TERMINAL_ID, "12345678", 9);
        memset(SSPfield46, 0, sizeof SSPfield46);
        memset(EncryptedNationalID, 0, sizeof EncryptedNationalID);
    }
    void TearDown() override {
        BuyTypeCount = 0;
        memset(Track2, 0, sizeof Track2);
        Ssp1126Card::TearDown();
    }
    static void set_type(int i, const char *seg, const char *title, const char *code) {
        // The segment is copied without a terminator and at most 4 bytes long. The bytes a shorter
        // one does not fill stay as they were, which is zero after the memset in SetUp.
        memcpy(BuyTypes[i].cardSegment, seg, strnlen(seg, 4));
        strcpy(BuyTypes[i].title, title);
        strcpy(BuyTypes[i].code, code);
    }
    // Packs the card data and unpacks it as the register does (without length and header).
    static std::map<int, std::string> card_data(int kind) {
        unsigned char out[1400];
        // The pack call is itself an argument, so out is filled before fields() starts reading it.
        return ssp1126test::fields(out, SSP1126_PackCardData(kind, out, sizeof out));
    }
};

TEST_F(Ssp1126CardData, PurchaseTypeList) {
    char out[301];
    int count = -1;
    SSP1126_PurchaseTypeList("6219861234567890", out, &count);
    // The segment is compared with the digits after the first six: 621986 is followed by 1234,
    // which fits both "12" and "1234" but not "9999". The first six digits count too, since 603799
    // followed by the same digits gets the purchase entry alone.
    EXPECT_STREQ(out, "0*Purchase*13*Seg B*12*Seg A*");  // every segment the PAN continues with
    EXPECT_EQ(count, 3);
    SSP1126_PurchaseTypeList("6037991234567890", out, &count);
    EXPECT_STREQ(out, "0*Purchase*");
    _TerminalLanguage = 0;
    _PosAuth.bytes[227] = '0';
    SSP1126_PurchaseTypeList("5894631299999999", out, &count);
    EXPECT_STREQ(out, "13*Seg B*");
    EXPECT_EQ(count, 1);
    _PosAuth.bytes[227] = '1';
    // Language 0 changes the title of the purchase entry, while the titles from the table are sent
    // as they stand.
    SSP1126_PurchaseTypeList("6037991234567890", out, &count);
    EXPECT_STREQ(out, "0*\xce\xd1\xed\xcf*");
    // Many qualifying types: only whole entries within 300 characters, counted.
    for (int i = 0; i < BUYTYPE_CAP; ++i) set_type(i, "12", "ABCDEFGHIJKLMNOP", "1234");
    BuyTypeCount = BUYTYPE_CAP;
    SSP1126_PurchaseTypeList("6219861234567890", out, &count);
    EXPECT_LE(strlen(out), 300u);
    // An entry "1234*ABCDEFGHIJKLMNOP*" is 4 + 1 + 16 + 1 = 22 characters and the first one is 11.
    // 289 / 22 gives 13 more, 297 characters in all; another would reach 319.
    EXPECT_EQ(count, 1 + (300 - 11) / 22);  // "0*Purchase*", then entries of 22
    EXPECT_EQ(out[strlen(out) - 1], '*');
    // Each entry is a code and a title, both closed by '*', so a cut entry would upset this count.
    EXPECT_EQ(std::count(out, out + strlen(out), '*'), 2 * count);
}

TEST_F(Ssp1126CardData, KindsAndFields) {
    strcpy(Track2, "6219861234567890=2512101");
    auto f = card_data(1);
    EXPECT_EQ(f[3], "000003");
    EXPECT_EQ(f[57], "0*Purchase*13*Seg B*12*Seg A*");
    // Packing also leaves the number of listed types in this shared counter.
    EXPECT_EQ(buyTypeCnt.load(), 3);
    EXPECT_EQ(f[41], "12345678");
    EXPECT_EQ(f[62], "621986-##-7890");
    EXPECT_EQ(f[63], digest("6219861234567890", "SHA1"));
    EXPECT_EQ(f[60], digest("6219861234567890", "SHA256"));
    const unsigned char key[8] = {0x2a, 0x7b, 0x4c, 0x0e, 0x53, 0xd8, 0xf1, 0x96};
    EXPECT_EQ(decipher(f[61], key), "6219861234567890");
    // Absence is checked with count(), because f[48] would add an empty entry to the map.
    EXPECT_EQ(f.count(48), 0u);

    // Field 48 appears once the register's field 46 is "101" and an enciphered ID is there; the
    // call above had neither.
    strcpy(SSPfield46, "101");
    strcpy(EncryptedNationalID, "ABCDEF0123");
    EXPECT_EQ(card_data(1)[48], "ABCDEF0123");

    auto b = card_data(0);
    EXPECT_EQ(b[3], "310003");
    // The track and the types are unchanged, so it is the kind alone that drops the purchase list.
    EXPECT_EQ(b.count(57), 0u);
    EXPECT_EQ(card_data(6).count(3), 0u);  // no code for that kind

    strcpy(Track2, "60379912345678=2512");  // no '=' at 15 to 20: empty texts, hashes of ""
    auto e = card_data(17);
    EXPECT_EQ(e[3], "800003");
    EXPECT_EQ(e[62], "");
    EXPECT_EQ(e[61], "");
    EXPECT_EQ(e[63], digest("", "SHA1"));
    EXPECT_EQ(e[60], digest("", "SHA256"));
}

}  // namespace
