// Field 63, flat TLV items, code pages (against glibc iconv) and the serial number.
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcore/filemng.h"
#include "mcore/services.h"
#include "mcore/termconfig.h"
#include "mhost/standins_core1.h"

namespace {

// The explicit length lets results that contain zero bytes compare in full.
std::string bytes(const unsigned char *p, size_t n) { return std::string(reinterpret_cast<const char *>(p), n); }

// A terminal configuration in memory with the given field-63 selector.
class Field63 : public ::testing::Test {
protected:
    // Each test gets a new fixture, so the bytes at TC_OFF_F63_SELECTOR stay zero until selector()
    // is called.
    unsigned char config[TERMCONFIG_SIZE] = {};
    IsoMessage msg{};
    void SetUp() override { _TermConfig = reinterpret_cast<TerminalConfig *>(config); }
    void TearDown() override {
        ISO_FreeMem(&msg);
        _TermConfig = nullptr;
    }
    void selector(const char *s) { strcpy(reinterpret_cast<char *>(config) + TC_OFF_F63_SELECTOR, s); }
    // One list entry is 59 bytes, with the key from offset 1 and the amount from offset 35. Each
    // replace swaps equal lengths, so the layout holds while keys stay within 34 characters.
    static std::string entry(const std::string &key, const std::string &amount) {
        std::string e(59, ' ');
        e.replace(1, key.size(), key);
        e.replace(35, amount.size(), amount);
        return e;
    }
    // Lays out 32 filler bytes, three length characters and the list. declared overrides the true
    // length, which is 059 for one entry; len has room for three digits, so lists must stay below
    // 1000 bytes.
    void field(const std::string &list, const char *declared = nullptr) {
        char len[4];
        snprintf(len, sizeof len, "%03zu", list.size());
        std::string data = std::string(32, 'h') + (declared ? declared : len) + list;
        SetField(&msg, 63, reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
    }
    std::string run(int *rc) {
        // Twelve digits and a terminator, zeroed so that a miss reads back as an empty string.
        char out[13] = {};
        *rc = field63Process(&msg, out);
        return out;
    }
};

TEST_F(Field63, FindsThisTerminalsEntry) {
    selector("TERM0042");
    // The second key is longer than the selector and still matches, so the comparison covers only
    // the selector's characters.
    field(entry("TERM0001", "000000001111") + entry("TERM0042XYZ", "000000052500"));
    int rc;
    EXPECT_EQ(run(&rc), "000000052500");
    EXPECT_EQ(rc, 0);
}

TEST_F(Field63, Misses) {
    int rc;
    field(entry("TERM0042", "000000052500"));
    EXPECT_EQ(run(&rc), "");
    EXPECT_EQ(rc, -1);  // empty selector
    selector("TERM0042");
    field(entry("TERM0042", "000000052500"), "058");
    run(&rc);
    EXPECT_EQ(rc, -1);  // a list of 58 bytes holds no entry
    field(entry("TERM0042", "000000052500"), "05x");
    run(&rc);
    EXPECT_EQ(rc, -1);  // a length that is not three digits
    ISO_FreeMem(&msg);
    run(&rc);
    EXPECT_EQ(rc, -1);  // no field 63
}

TEST_F(Field63, DeclaredLengthNeverReadsPastTheField) {
    selector("TERM0042");
    // Declares 999 bytes, carries one entry: only the real entry is examined.
    field(entry("TERM0042", "000000000777"), "999");
    int rc;
    EXPECT_EQ(run(&rc), "000000000777");
    EXPECT_EQ(rc, 0);
    // An entry cut short by the field's end is not examined.
    field(entry("TERM0001", "1") + entry("TERM0042", "000000000777").substr(0, 40), "118");
    // The list has 59 + 40 = 99 bytes. The second key is whole and five amount digits survive, so
    // a search that tested the key alone would report a hit.
    run(&rc);
    EXPECT_EQ(rc, -1);
    // Entries beyond 600 bytes of list are not examined (ten whole entries fit).
    std::string list;
    // Ten fillers take bytes 0 to 589; the matching entry spans 590 to 648 and crosses the limit.
    for (int i = 0; i < 11; ++i) list += entry(i == 10 ? "TERM0042" : "OTHER", "000000000001");
    field(list);
    run(&rc);
    EXPECT_EQ(rc, -1);
}

TEST(FlatTlv, WriteAndRead) {
    unsigned char buf[32] = {};
    int pos = 0;
    EXPECT_EQ(fwTlvSet(buf, &pos, 0x01, "ABC", 3), 0);
    EXPECT_EQ(pos, 6);
    // Tag, length in two bytes with the high one first, then value. The literal is split because
    // \x03ABC would be read as one hex escape.
    EXPECT_EQ(bytes(buf, 6), std::string("\x01\x00\x03" "ABC", 6));
    unsigned char out[8] = {};
    int found = -1;
    EXPECT_EQ(fwTlvGet(buf, 6, 0x01, out, &found), 0);
    EXPECT_EQ(found, 3);
    EXPECT_EQ(bytes(out, 3), "ABC");
    EXPECT_EQ(fwTlvGet(buf, 5, 0x01, out, &found), -1);
    EXPECT_EQ(fwTlvGet(buf, 6, 0x02, out, &found), -2);
    EXPECT_EQ(found, 0);
    fwTlvSetX(buf, &pos, 0x02, "XYZW", 4, 2);
    memset(out, 0, sizeof out);
    // On reading, the last argument caps the copy: found still reports the stored 4, but only XY
    // reaches out.
    EXPECT_EQ(fwTlvGetX(buf, pos, 0x02, out, &found, 2), 0);
    EXPECT_EQ(found, 4);
    EXPECT_EQ(bytes(out, 3), std::string("XY\0", 3));
    pos = 0;
    fwTlvSetX(buf, &pos, 0x07, "Q", 1, 1);  // one-byte length
    EXPECT_EQ(bytes(buf, 3), "\x07\x01Q");
    EXPECT_EQ(pos, 3);
}

// iconv lowers ol as it writes, so the resize leaves just the bytes produced; on failure that is
// the part converted before the bad input.
std::string iconv_convert(const char *from, const char *to, const std::string &in, bool *ok) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(in.size() * 4 + 8, '\0');
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    *ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// Mode 0 goes from CP1256 to UTF-8 and mode 1 back. Byte 0x80, the euro sign, becomes E2 82 AC and
// must return as the single byte 0x80.
TEST(CodePage, AllBytesAgainstIconv) {
    for (int b = 0; b < 256; ++b) {
        bool ok;
        std::string byte(1, static_cast<char>(b));
        std::string utf8 = iconv_convert("CP1256", "UTF-8", byte, &ok);
        ASSERT_TRUE(ok) << b;
        unsigned char out[8] = {};
        int n = ConvertCodePage(reinterpret_cast<const unsigned char *>(byte.data()), 1, out, 0);
        EXPECT_EQ(bytes(out, static_cast<size_t>(n)), utf8) << "byte " << b;
        unsigned char back[8] = {};
        n = ConvertCodePage(reinterpret_cast<const unsigned char *>(utf8.data()), static_cast<int>(utf8.size()), back, 1);
        ASSERT_EQ(n, 1) << "byte " << b;
        EXPECT_EQ(back[0], b);
    }
}

TEST(CodePage, PersianTextFromTheHost) {
    // U+06CC and U+0649 both become EC, so that mapping cannot be undone exactly, while U+064A has
    // its own byte ED.
    struct Row {
        std::string utf8, cp1256;
    } rows[] = {
        {"\u0631\u064a\u0627\u0644 12 AB", "\xD1\xED\xC7\xE1 12 AB"},
        {"\u06cc", "\xEC"},                      // Persian yeh, which iconv refuses for CP1256
        {"\u0649", "\xEC"},
        {"\u06f1\u06f4\u06f0\u06f3", "1403"},   // Extended Arabic-Indic digits
        {"a\u4e2db", "ab"},                     // a character outside the code page is dropped whole
        {"\xD8" "A", "A"},                      // a broken sequence skips one byte
        {"\xE2\x82", ""},                        // cut at the end
        {"\xF0\x9F\x98\x80!", "!"},             // four-byte character dropped whole
        {"(\u06a9\u0627\u0631\u062a)\n", "(\x98\xC7\xD1\xCA)\n"},
    };
    for (const auto &r : rows) {
        unsigned char out[32] = {};
        int n = ConvertCodePage(reinterpret_cast<const unsigned char *>(r.utf8.data()), static_cast<int>(r.utf8.size()), out, 1);
        EXPECT_EQ(bytes(out, static_cast<size_t>(n)), r.cp1256) << r.utf8;
    }
    bool ok;
    iconv_convert("UTF-8", "CP1256", "\u06cc", &ok);
    EXPECT_FALSE(ok);  // the reason the terminal keeps its own table
    unsigned char out[4];
    Binary2Str("0A1F", 4, out);
    EXPECT_EQ(bytes(out, 2), "\x0A\x1F");
    // out still holds 0A 1F, so the zeros must have been written: a pair with a non-hex character
    // becomes zero as a whole, and the odd last character yields its own byte.
    Binary2Str("G1z", 3, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

// IncSerialNo works on the buffer behind _TransSerial and saves to F3.DAT in the current
// directory. Both are process-wide, so the fixture redirects them and puts them back; the process
// id keeps parallel runs apart.
class Serial : public ::testing::Test {
protected:
    std::filesystem::path dir, old;
    char serial[7] = {};
    char *saved = nullptr;
    void SetUp() override {
        const char *tmp = getenv("TERM_TEST_TMPDIR");
        dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("serial." + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        saved = _TransSerial;
        _TransSerial = serial;
    }
    void TearDown() override {
        _TransSerial = saved;
        // Leave the directory before deleting it, or later tests would run in one that no longer
        // exists.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    static std::string file() {
        std::ifstream f("F3.DAT", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

TEST_F(Serial, AdvancesAndSavesSevenBytes) {
    // 999999 wraps to 000000, and 000041 keeps its leading zeros. The file holds exactly seven
    // bytes after each row, six digits and the terminator, so it is rewritten and not appended to.
    struct Row {
        const char *from, *to;
    } rows[] = {{"123455", "123456"}, {"999999", "000000"}, {"000041", "000042"}};
    for (const auto &r : rows) {
        memcpy(serial, r.from, 7);
        EXPECT_EQ(IncSerialNo(), 1);
        EXPECT_STREQ(serial, r.to);
        EXPECT_EQ(file(), std::string(r.to, 7)) << r.from;
    }
}

// The number moves on in memory even when it cannot be stored, so a caller must not read -1 as an
// unchanged serial.
TEST_F(Serial, FailedSaveStillAdvances) {
    std::filesystem::create_directory("F3.DAT");  // a directory cannot be written as the file
    memcpy(serial, "000007", 7);
    EXPECT_EQ(IncSerialNo(), -1);
    EXPECT_STREQ(serial, "000008");
}

}  // namespace
