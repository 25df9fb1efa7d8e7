// Conversions and text operations: the edges that callers rely on.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "mcore/conv.h"
#include "mcore/textops.h"

namespace {

// Takes the length explicitly so that zero bytes are kept. Expected values that contain zeros need
// the two-argument std::string for the same reason.
std::string bytes(const unsigned char *p, size_t n) { return std::string(reinterpret_cast<const char *>(p), n); }

TEST(Conv, DecimalTextToInteger) {
    // The minus sign is no sign here: it counts as 13, the low four bits of its code 0x2D, so "-5"
    // gives 13 * 10 + 5 = 135, and a space (0x20) counts as 0. Reading ends at n characters or at
    // a NUL. The literal "12\0" "45" is split because "\045" would be one octal escape.
    struct Row {
        const char *text;
        int n;
        int want;
    } rows[] = {
        {"0042", 4, 42}, {"12\0" "45", 6, 12}, {" 7", 2, 7}, {"-5", 2, 135}, {"99", 0, 0}, {"99", -1, 0},
        {"4294967296", 10, 0},  // wraps modulo 2^32
        {"123", 2, 12},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(asc_to_int(r.text, r.n), r.want) << r.text;
        // The same expected values hold for both functions, so asc_to_long wraps at 32 bits too.
        EXPECT_EQ(asc_to_long(r.text, r.n), r.want) << r.text;
    }
    EXPECT_EQ(ascii2Int("12345678901", 11), 1);
    // Unlike asc_to_int, this one skips the space, obeys the minus sign and stops at the first
    // character that is no digit.
    EXPECT_EQ(ascii2Int(" -42x", 5), -42);
    EXPECT_EQ(ascii2Int("5", 4), 5);  // a shorter text is read up to its end
    // The value is above 2^32, so the result must be a 64-bit number.
    EXPECT_EQ(atolong("9876543210"), 9876543210LL);
}

TEST(Conv, IntegerToDecimalText) {
    // A width w keeps the last w digits and fills with zeros in front: 12345 in 3 gives "345".
    // Width 0 means as many digits as needed, which is none for the value 0. Negative values count
    // as 0.
    struct Row {
        int value, w;
        const char *want;
        int ret;
    } rows[] = {{7, 3, "007", 3}, {12345, 3, "345", 3}, {-8, 2, "00", 2}, {0, 0, "", 0}, {905, 0, "905", 3}, {-3, 0, "", 0}};
    for (const auto &r : rows) {
        char out[16];
        // The fill makes a missing terminator visible, since EXPECT_STREQ would then read on into
        // the x characters.
        memset(out, 'x', sizeof out);
        EXPECT_EQ(int_to_asc(r.value, out, r.w), r.ret) << r.value;
        EXPECT_STREQ(out, r.want) << r.value;
    }
    char out[16];
    EXPECT_EQ(ulong_to_asc(4294967295u, out, 0), 10);
    EXPECT_STREQ(out, "4294967295");
    EXPECT_EQ(ulong_to_asc(42, out, 5), 5);
    EXPECT_STREQ(out, "00042");
    Int2Asc(-17, out);
    EXPECT_STREQ(out, "-17");
    memset(out, 'x', sizeof out);
    // Here the width comes before the value, the other way round from ulong_to_asc.
    int2String(out, 4, 12);
    EXPECT_STREQ(out, "0012");
    memset(out, 'x', sizeof out);
    int2Ascii(out, 3, 123456);
    EXPECT_EQ(std::string(out, 4), "456x");  // no terminator
}

TEST(Conv, PackedBcd) {
    unsigned char out[8];
    // The last argument counts bytes, not digits: two bytes hold four digits, so 12345 loses its
    // leading 1.
    int_to_bcd(out, 12345, 2);
    EXPECT_EQ(bytes(out, 2), "\x23\x45");
    int_to_bcd(out, 7, 3);
    EXPECT_EQ(bytes(out, 3), std::string("\x00\x00\x07", 3));
    memset(out, 0xEE, sizeof out);
    // Size and value change places compared with int_to_bcd. The 0xEE fill shows that exactly four
    // bytes are written.
    int2Bcd(out, 4, 123);
    EXPECT_EQ(bytes(out, 4), std::string("\x00\x00\x01\x23", 4));
    EXPECT_EQ(out[4], 0xEE);
    // Digits are packed from the left and an odd count is filled with a zero at the end, so "123"
    // becomes 12 30 and not 01 23.
    EXPECT_EQ(ascii2Bcd(out, "123", 3), 2);
    EXPECT_EQ(bytes(out, 2), "\x12\x30");
    EXPECT_EQ(hexString2Hex(out, "1A", 2), 1);
    EXPECT_EQ(out[0], 0x1A);
    // A character that is no digit is packed as 0, so "4z" gives 0x40.
    EXPECT_EQ(ascii2BcdForTrack(out, "4z", 2), 1);
    EXPECT_EQ(out[0], 0x40);
    char text[8];
    const unsigned char b = 0x3C;
    // Each half byte is simply added to '0', so 0xC gives 0x30 + 12 = 0x3C, the character '<', and
    // not 'C'.
    EXPECT_EQ(bcd2Ascii(text, &b, 1), 2);
    EXPECT_STREQ(text, "3<");
    unsigned char one;
    ToBcd(&one, "47");
    EXPECT_EQ(one, 0x47);
    FromBcd(text, 0x59);
    EXPECT_EQ(std::string(text, 2), "59");
    EXPECT_EQ(Bcd_To_Hex(0x59), 59);
}

TEST(Conv, HexTextAndBigEndianFields) {
    EXPECT_EQ(HEXCHAR(9), '9');
    EXPECT_EQ(HEXCHAR(15), 'F');
    // Out of range gives the value 0, not the character '0'. BIN below also gives 0 for a bad
    // digit, so its result cannot tell 'g' from '0'.
    EXPECT_EQ(HEXCHAR(16), 0);
    EXPECT_EQ(BIN('f'), 15);
    EXPECT_EQ(BIN('g'), 0);
    const unsigned char in[] = {0x0A, 0xFF};
    char out[16];
    hexToHexString(out, in, 2);
    EXPECT_STREQ(out, "0AFF");
    hex2HexString(out, in, 2);
    EXPECT_STREQ(out, "0AFF");
    // The text is allocated for the caller, who must free it. Each byte is followed by a space,
    // the last one too.
    char *dump = hex_to_char(in, 2);
    ASSERT_NE(dump, nullptr);
    EXPECT_STREQ(dump, "0x0a 0xff ");
    free(dump);
    EXPECT_EQ(hex_to_int("1F", 2), 31);
    // FFFFFFFF fills all 32 bits, which is -1 as a signed int.
    EXPECT_EQ(hex_to_int("1FFFFFFFF", 9), -1);  // only the last eight characters count
    unsigned char be[8] = {};
    int2Hex(be, 0x01020304);
    EXPECT_EQ(bytes(be, 4), "\x01\x02\x03\x04");
    EXPECT_EQ(hex2Int(be), 0x01020304);
    // Reverses the four bytes in place, so the big-endian reader now sees 04 03 02 01.
    revert(be);
    EXPECT_EQ(hex2Int(be), 0x04030201);
    unsigned char buf[10] = {};
    // The second argument is the offset in the buffer. -2 is stored in two's complement, most
    // significant byte first.
    IntInCharBuffer(buf, 2, -2);
    EXPECT_EQ(bytes(buf + 2, 4), "\xFF\xFF\xFF\xFE");
    decimalInCharBuffer(buf, 1, 0x123456789ABCLL);
    EXPECT_EQ(hex2Decimal(buf, 1), 0x123456789ABCLL);
    const unsigned char three[] = {0x01, 0x00, 0x00};
    EXPECT_EQ(hexToDecimal(three, 3), 65536);
    EXPECT_EQ(powerMath(2, 10), 1024.0);
    EXPECT_EQ(powerMath(2, 0), 1.0);
    // powerNo does not count like powerMath: 3 with 3 gives 81, not 27, so one cannot stand in for
    // the other.
    EXPECT_EQ(powerNo(3, 3), 81);
    EXPECT_EQ(powerNo(3, 1), 3);
}

TEST(Conv, TextsInPlace) {
    char t[32] = "000";
    EXPECT_STREQ(PubTrimHeadChars(t, '0'), "");
    strcpy(t, "12");
    // The zeros are put in front within the same buffer, which must have room for the new width.
    // The result is the length of the text afterwards.
    EXPECT_EQ(PubAddHeadChars(t, 5, '0'), 5);
    EXPECT_STREQ(t, "00012");
    // A text already longer than the width is left as it is, and its own length 5 is returned.
    EXPECT_EQ(PubAddHeadChars(t, 3, '0'), 5);
    EXPECT_EQ(PubAddHeadChars(nullptr, 3, '0'), 0);
    strcpy(t, "12xx");
    // The return value 4 is the length before trimming, not the new length 2.
    EXPECT_EQ(PubTrimTailChars(t, 'x'), 4);
    EXPECT_STREQ(t, "12");
    strcpy(t, "12 45 78AB");
    // The count covers source characters, spaces included: the first eight are "12 45 78", so "AB"
    // is cut off. A count of 0, as below, takes the whole text.
    EXPECT_STREQ(RemoveSpaces(t, 8), "124578");
    strcpy(t, "12 45 78AB");
    EXPECT_STREQ(RemoveSpaces(t, 0), "124578AB");
    strcpy(t, "ab1Z");
    EXPECT_STREQ(toCapital(t, 2), "AB1Z");
}

TEST(Text, SplitKeepsToItsCapacity) {
    struct Row {
        const char *text;
        int want;
        std::vector<std::string> items;
    } rows[] = {
        {"a;b;;c", 4, {"a", "b", "", "c"}}, {"abc", 1, {"abc"}}, {"", -1, {}}, {"a;", 2, {"a", ""}},
        {";", 2, {"", ""}},
    };
    for (const auto &r : rows) {
        SplitItem items[6] = {};
        // Stops here on a wrong count, because the loop below relies on the items being filled.
        // The empty text gives -1 and has no items to compare.
        ASSERT_EQ(Str_Split(items, r.text, ';'), r.want) << r.text;
        for (size_t i = 0; i < r.items.size(); ++i) {
            EXPECT_EQ(std::string(items[i].text, static_cast<size_t>(items[i].len)), r.items[i]) << r.text;
        }
    }
    // More parts than items: the rest are not stored and the result counts what was stored.
    SplitItem few[3] = {};
    EXPECT_EQ(Str_Split(few, "1;2;3;4;5", ';'), 3);
    EXPECT_EQ(std::string(few[2].text, static_cast<size_t>(few[2].len)), "3");
    // A part longer than an item is cut to 300 characters.
    std::string longpart(450, 'x');
    SplitItem one[2] = {};
    EXPECT_EQ(Str_Split(one, (longpart + ";y").c_str(), ';'), 2);
    EXPECT_EQ(one[0].len, 300);
    // The cut drops the rest of the long part only; the next item still begins after the
    // separator.
    EXPECT_EQ(std::string(one[1].text, 1), "y");
}

// The host-list split keeps every piece whole (no 300-character cut) and, with a bound, drops
// what follows the last piece kept; the empty text is one empty piece, not an error.
TEST(Text, HostListSplit) {
    using V = std::vector<std::string>;
    // SIZE_MAX stands for no bound, and a bound of 0 gives no pieces at all.
    struct Row {
        std::string text;
        size_t most;
        V want;
    } rows[] = {
        {"a;b;;c", SIZE_MAX, {"a", "b", "", "c"}}, {"", SIZE_MAX, {""}},    {"a;", SIZE_MAX, {"a", ""}},
        {"1;2;3;4;5", 3, {"1", "2", "3"}},         {"1;2", 0, {}},           {std::string(450, 'x') + ";y", 2, {std::string(450, 'x'), "y"}},
    };
    for (const auto &r : rows) EXPECT_EQ(textops::split(r.text, ';', r.most), r.want) << r.text;
    EXPECT_EQ(textops::without_leading_zeros("000120"), "120");
    // Nothing is left of a text of zeros, so a caller that needs a number must handle the empty
    // text.
    EXPECT_EQ(textops::without_leading_zeros("0000"), "");
}

TEST(Text, SubstringsPaddingAndTrimming) {
    char out[64] = {};
    // The result is 6 although three characters are copied, so it must not be taken as the length
    // of the output.
    EXPECT_EQ(mSubString("abcdef", 2, 3, out), 6);
    EXPECT_EQ(std::string(out, 3), "cde");
    // The search includes the start position, and the result counts from the beginning of the
    // text, not from the start position.
    EXPECT_EQ(IndexOf("abcabc", 1, 'a'), 3);
    EXPECT_EQ(IndexOf("abc", 3, 'a'), -1);
    EXPECT_EQ(IndexOf("", 0, 'a'), -1);
    PadLeft("123", out, '0', 6);
    EXPECT_STREQ(out, "000123");
    // A text that is too long loses its end, whereas int_to_asc drops the leading digits.
    PadLeft("1234567", out, '0', 6);
    EXPECT_STREQ(out, "123456");
    // Clears the "123456" left by PadLeft, whose last digit could otherwise follow the five
    // characters written next.
    memset(out, 0, sizeof out);
    PadRight("ab", 5, '.', out);
    EXPECT_STREQ(out, "ab...");
    RemovePadLeft("00120", out, '0');
    EXPECT_STREQ(out, "120");
    char t[64] = "00120";
    // This one trims both ends, so the zero at the end goes as well; RemovePadLeft above keeps it.
    commonFn_RemovePad(t, '0');
    EXPECT_STREQ(t, "12");
    strcpy(t, "0000");
    commonFn_RemovePad(t, '0');
    EXPECT_STREQ(t, "");
    Trim("  ab c  ", out, 8);
    EXPECT_STREQ(out, "ab c");
    Trim("    ", out, 4);
    EXPECT_STREQ(out, "");
    strcpy(out, "keep");
    // With length 0 the output is not touched at all, not even emptied, so the caller keeps what
    // was there before.
    Trim("", out, 0);
    EXPECT_STREQ(out, "keep");
    // A source longer than the 1,000-byte work area is taken up to 1,000 bytes.
    std::string big(1500, 'a');
    // The fill has no zero byte in its 1,600 characters, so strlen finds the terminator that Trim
    // itself wrote.
    std::string big_out(1600, '\x01');
    Trim(big.c_str(), big_out.data(), 1500);
    EXPECT_EQ(strlen(big_out.c_str()), 1000u);
    strcpy(t, "1.2.3");
    EXPECT_STREQ(Replace_Dot(t), "1-2-3");
    // Works on the text that Replace_Dot has just changed in place, so these two checks must stay
    // in this order.
    EXPECT_STREQ(VqReplace(t, '-', '+'), "1+2+3");
    std::string removing(80, 'a');
    removing[3] = 'b';
    VqRemoveChar(removing.data(), 'a');
    EXPECT_STREQ(removing.c_str(), "b");
    memset(out, 0, sizeof out);
    commonFn_ToUpper("abZ1", out);
    EXPECT_STREQ(out, "ABZ1");
    strcpy(t, "ab");
    EXPECT_STREQ(scat(t, "cd"), "abcd");
    addZeroBeforeIP("10.1.2.30", out);
    EXPECT_STREQ(out, "010.001.002.030");
    addZeroBeforeIP("192.168.100.200", out);
    EXPECT_STREQ(out, "192.168.100.200");
}

TEST(Text, LabelValueLineStaysIn24Characters) {
    char line[40];
    memset(line, '#', sizeof line);
    FormatLbValDataScreen("Amount", "1,000", line);
    // Label, 13 spaces and value make 6 + 13 + 5 = 24 characters. The '#' after them shows that no
    // terminator is written, so a caller must add one.
    EXPECT_EQ(std::string(line, 25), "Amount             1,000#");
    memset(line, '#', sizeof line);
    FormatLbValDataScreen("A very long label text here", "12345678901234567890", line);
    // The value has priority: its 20 characters stay whole and the label gets the remaining four.
    EXPECT_EQ(std::string(line, 25), "A ve12345678901234567890#");
}

TEST(Text, ReversingAndClasses) {
    char t[64] = "abc";
    reverseStr(t);
    EXPECT_STREQ(t, "cba");
    strcpy(t, "one two three");
    reverse_words(t);
    EXPECT_STREQ(t, "three two one");
    EXPECT_STREQ(swap(t, 0, 1), "htree two one");
    EXPECT_EQ(isSpecialChar(' '), 1);
    EXPECT_EQ(isSpecialChar('\''), 0);
    EXPECT_EQ(isSpecialChar('\\'), 0);
    EXPECT_EQ(isSpecialChar_2(' '), 0);
    EXPECT_EQ(isSpecialChar_2('/'), 1);
    EXPECT_EQ(isEnglishStr(""), 1);
    EXPECT_EQ(isEnglishStr("Ab 1,2/3"), 1);
    EXPECT_EQ(isEnglishStr("\xD1\xED"), 0);
    // The empty text counts as English for isEnglishStr but not as having English for
    // HasEnglishStr. The latter gives 1 for a Persian letter with digits and 0 for plain "abc", so
    // its name is no guide to its result.
    EXPECT_EQ(HasEnglishStr(""), 0);
    EXPECT_EQ(HasEnglishStr("\xD1 12"), 1);
    EXPECT_EQ(HasEnglishStr("abc"), 0);
    // The result runs against the name: plain text gives 0, while bytes above 0x7F or a tab give
    // 1.
    EXPECT_EQ(IsLatin("plain text"), 0);
    EXPECT_EQ(IsLatin("\xD1\xED"), 1);
    EXPECT_EQ(IsLatin("tab\there"), 1);
}

TEST(Text, BigEndianIntegers) {
    unsigned char b[8];
    long_to_char(0x01020304u, 4, b);
    EXPECT_EQ(bytes(b, 4), "\x01\x02\x03\x04");
    uint32_t v = 0;
    // The value is both returned and stored through the pointer. With null pointers the result is
    // 0.
    EXPECT_EQ(char_to_long(b, 4, &v), 0x01020304u);
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_EQ(char_to_long(nullptr, 4, nullptr), 0u);
    // A width above four bytes is filled with zeros in front. Byte2Str below skips these two and
    // reads 01 02, so it depends on this call.
    long_to_char(0x01020304u, 6, b);
    EXPECT_EQ(bytes(b, 6), std::string("\x00\x00\x01\x02\x03\x04", 6));
    char hex[8];
    Byte2Str(b + 2, hex, 2);
    EXPECT_EQ(std::string(hex, 4), "0102");
}

TEST(Text, DigitOrderForRightToLeft) {
    // Persian text (Windows-1256) around the runs: "\xCA\xC7\xD1\xED\xCE" is a word.
    struct Row {
        // The groups change places while the digits inside each keep their order: 1402/05/14
        // becomes 14/05/1402. An amount with thousands commas stays, since reordering would turn
        // 1,250,000 into 000,250,1.
        const char *in, *want;
    } rows[] = {
        {"\xCA\xC7\xD1\xED\xCE 1402/05/14 \xC7\xD3\xCA", "\xCA\xC7\xD1\xED\xCE 14/05/1402 \xC7\xD3\xCA"},
        {"\xD3\xC7\xDA\xCA 12:30", "\xD3\xC7\xDA\xCA 30:12"},
        {"\xE3\xC8\xE1\xDB 1,250,000 \xD1\xED\xC7\xE1", "\xE3\xC8\xE1\xDB 1,250,000 \xD1\xED\xC7\xE1"},
        {"\xD1\xED 12/34 ab", "\xD1\xED 12/34 ab"},    // next to a Latin word: unchanged
        {"ab 12/34 \xD1\xED", "ab 12/34 \xD1\xED"},    // a Latin word before the run, too
        {"a12/34\xD1", "a12/34\xD1"},                  // a Latin letter at the very start keeps the run
        {"plain 12/34", "plain 12/34"},                // an English text is left alone
        {"\xD1\xED 12", "\xD1\xED 12"},                // no punctuation: nothing to reorder
    };
    // The function works in place, so each row is copied from its literal into a writable buffer
    // first.
    for (const auto &r : rows) {
        char t[64];
        strcpy(t, r.in);
        correctNumbersAndEnglishLetter(t);
        EXPECT_STREQ(t, r.want) << r.in;
    }
    char t[64] = "plain 12/34 x";
    correctNumbersAndEnglishLetter_New(t);
    EXPECT_STREQ(t, "plain 12/34 x");  // the Latin letter after the run still protects it
    strcpy(t, "ab 123,4 cd");
    // This one reverses the run character by character, "123,4" to "4,321", and does so between
    // Latin words too.
    correctNumbers(t);
    EXPECT_STREQ(t, "ab 4,321 cd");
}

TEST(Text, GlyphClasses) {
    PersiaInit();
    // The results are sums of flags, so 1 | 4 is 5 and 1 | 2 | 4 is 7. Digits, Latin letters and
    // the two punctuation marks tested give 128, apart from the joining flags.
    EXPECT_EQ(CharType('5'), 128);
    EXPECT_EQ(CharType('A'), 128);
    EXPECT_EQ(CharType(199), 2 * 0 + 16);  // alef: no joining flags, 16 added
    EXPECT_EQ(CharType(200), 1 | 4);       // beh
    EXPECT_EQ(CharType(216), 1);           // tah: joins but not flag 4
    EXPECT_EQ(CharType(218), 1 | 2 | 4);   // ain
    EXPECT_EQ(CharType(230), 0);           // waw
    EXPECT_EQ(PCharType('/'), 128);
    EXPECT_EQ(PCharType('('), 128);
    EXPECT_EQ(PCharType(237), 1 | 2 | 4);
}

}  // namespace
