// QelBidiStrdup: display order and joined letter forms, by a table computed with ICU and against
// ICU itself on generated strings; invalid UTF-8 and the edges of the text.
#include <gtest/gtest.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>
#include <unicode/ushape.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qel/qel.h"

namespace {

using Codes = std::vector<uint32_t>;

Codes codes_of(const std::string &utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
    Codes out;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) out.push_back((uint32_t)u.char32At(i));
    return out;
}

std::string utf8_of(const Codes &codes) {
    icu::UnicodeString u;
    for (uint32_t c : codes) u.append((UChar32)c);
    std::string s;
    return u.toUTF8String(s);
}

Codes bidi(const std::string &text) {
    char *out = QelBidiStrdup(text.c_str());
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    std::string s(out);
    free(out);
    return codes_of(s);
}

// ICU's answer: a default left-to-right paragraph, reordered with mirroring, then letters shaped
// on the visual left-to-right text with the lam-alef ligatures taking the space they free.
Codes icu_display(const std::string &text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode err = U_ZERO_ERROR;
    UBiDi *b = ubidi_open();
    ubidi_setPara(b, u.getBuffer(), u.length(), UBIDI_DEFAULT_LTR, nullptr, &err);
    std::vector<UChar> visual((size_t)u.length() * 2 + 8), shaped(visual.size());
    int32_t n = ubidi_writeReordered(b, visual.data(), (int32_t)visual.size(), UBIDI_DO_MIRRORING, &err);
    ubidi_close(b);
    int32_t m = u_shapeArabic(visual.data(), n, shaped.data(), (int32_t)shaped.size(),
                              U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_VISUAL_LTR |
                                  U_SHAPE_LAMALEF_RESIZE,
                              &err);
    EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    std::string s;
    return codes_of(icu::UnicodeString(shaped.data(), m).toUTF8String(s));
}

std::string hex(const Codes &c) {
    std::string s;
    char b[12];
    for (uint32_t v : c) {
        snprintf(b, sizeof b, "%s%04X", s.empty() ? "" : " ", v);
        s += b;
    }
    return s;
}

TEST(Bidi, PersianTextsInDisplayOrder) {
    const struct {
        const char *text;
        Codes want;
    } cases[] = {
        {"سلام", {0xFEE1, 0xFEFC, 0xFEB3}},
        {"خرید", {0xFEAA, 0xFBFE, 0xFEAE, 0xFEA7}},
        {"(خرید)", {0x28, 0xFEAA, 0xFBFE, 0xFEAE, 0xFEA7, 0x29}},
        {"مبلغ: 12,000 ریال",
         {0xFEDD, 0xFE8E, 0xFBFE, 0xFEAD, 0x20, 0x31, 0x32, 0x2C, 0x30, 0x30, 0x30, 0x20, 0x3A, 0xFECE,
          0xFEE0, 0xFE92, 0xFEE3}},
        {"Amount مبلغ", {0x41, 0x6D, 0x6F, 0x75, 0x6E, 0x74, 0x20, 0xFECE, 0xFEE0, 0xFE92, 0xFEE3}},
        {"تاریخ ۱۴۰۲/۰۵/۱۰",
         {0x6F1, 0x6F4, 0x6F0, 0x6F2, 0x2F, 0x6F0, 0x6F5, 0x2F, 0x6F1, 0x6F0, 0x20, 0xFEA6, 0xFBFE, 0xFEAD,
          0xFE8E, 0xFE97}},
        {"پچژگک", {0xFB8F, 0xFB94, 0xFB8B, 0xFB7D, 0xFB58}},
        {"می\u200cشود", {0xFEA9, 0xFEEE, 0xFEB7, 0x200C, 0xFBFD, 0xFEE3}},
        // no strong character: left to right, unchanged
        {"12 (3)", codes_of("12 (3)")},
        {"", {}},
        // a filler already in the text is kept; only the ligature's own is removed
        {"لا\uFEFF", {0xFEFF, 0xFEFB}},
        // each line is a paragraph of its own
        {"ab\nسلام", {0x61, 0x62, 0x0A, 0xFEE1, 0xFEFC, 0xFEB3}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hex(bidi(c.text)), hex(c.want)) << c.text;
        if (!strchr(c.text, '\n')) {
            EXPECT_EQ(hex(icu_display(c.text)), hex(c.want)) << c.text;
        }
    }
}

TEST(Bidi, GeneratedStringsAgreeWithIcu) {
    Codes alphabet;
    for (uint32_t c : {0x622u, 0x627u, 0x628u, 0x67Eu, 0x62Au, 0x62Bu, 0x62Cu, 0x686u, 0x62Du, 0x62Eu, 0x62Fu,
                       0x630u, 0x631u, 0x632u, 0x698u, 0x633u, 0x634u, 0x635u, 0x636u, 0x637u, 0x638u, 0x639u,
                       0x63Au, 0x641u, 0x642u, 0x6A9u, 0x6AFu, 0x644u, 0x645u, 0x646u, 0x648u, 0x647u, 0x6CCu})
        alphabet.push_back(c);
    for (uint32_t c = 'A'; c <= 'Z'; c++) alphabet.push_back(c);
    for (uint32_t c = 'a'; c <= 'z'; c++) alphabet.push_back(c);
    for (uint32_t c = 0; c < 10; c++) {
        alphabet.push_back('0' + c);
        alphabet.push_back(0x6F0 + c);
    }
    for (uint32_t c : {' ', '(', ')', ':', ',', '/'}) alphabet.push_back(c);

    std::mt19937 rng(20231);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(1, 24);
    int differ = 0;
    for (int i = 0; i < 1000; i++) {
        Codes text(length(rng));
        for (auto &c : text) c = pick(rng);
        for (auto &c : text) c = alphabet[c];
        if (i % 10 == 0) text.insert(text.begin() + (long)(text.size() / 2), {0x644, 0x627});  // lam-alef
        std::string s = utf8_of(text);
        Codes ours = bidi(s), theirs = icu_display(s);
        if (ours != theirs && differ++ < 10)
            ADD_FAILURE() << "input " << hex(text) << "\n ours " << hex(ours) << "\n ICU  " << hex(theirs);
    }
    EXPECT_EQ(differ, 0);
}

TEST(Bidi, InvalidUtf8AndTheEndOfTheText) {
    const struct {
        const char *text;
        Codes want;
    } cases[] = {
        {"\xff", {0xFFFD}},
        {"a\xc3", {0x61, 0xFFFD}},                     // cut at the end
        {"\xc0\xaf", {0xFFFD, 0xFFFD}},                // overlong
        {"\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},    // a surrogate
        {"\xf4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
        {"\xd8\xb3\xd9", {0xFFFD, 0xFEB1}},            // a Persian letter, then half of one
    };
    for (const auto &c : cases) EXPECT_EQ(hex(bidi(c.text)), hex(c.want)) << hex(codes_of(c.text));

    // a sequence cut by the NUL: nothing after it is read (the sanitizer build sees the heap end)
    const char bytes[] = {'a', '\xe2', '\x82'};
    for (size_t n = 1; n <= sizeof bytes; n++) {
        char *heap = static_cast<char *>(malloc(n + 1));
        memcpy(heap, bytes, n);
        heap[n] = 0;
        Codes got = bidi(heap);
        EXPECT_EQ(got.size(), n);  // 'a', then U+FFFD for each byte of the cut sequence
        free(heap);
    }
    EXPECT_EQ(QelBidiStrdup(nullptr), nullptr);

    // up to 1.5 times longer: two-byte letters become three-byte forms
    std::string word;
    for (int i = 0; i < 50; i++) word += "\xd8\xa8";  // beh
    char *out = QelBidiStrdup(word.c_str());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(strlen(out), word.size() / 2 * 3);
    free(out);
}

}  // namespace
