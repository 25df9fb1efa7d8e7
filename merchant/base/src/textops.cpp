// Text operations.
#include "mcore/textops.h"

#include <ctype.h>
#include <string.h>

int Str_Split(SplitItem *items, int capacity, const char *text, char sep) {
    if (!text || !*text) return -1;
    int stored = 0;
    const char *part = text;
    for (const char *p = text;; ++p) {
        if (*p != sep && *p != 0) continue;
        if (stored < capacity) {
            size_t n = static_cast<size_t>(p - part);
            if (n > SPLIT_ITEM_TEXT) n = SPLIT_ITEM_TEXT;
            memcpy(items[stored].text, part, n);
            if (n < SPLIT_ITEM_TEXT) items[stored].text[n] = 0;
            items[stored].len = static_cast<int32_t>(n);
            ++stored;
        }
        if (*p == 0) break;
        part = p + 1;
    }
    return stored;
}

namespace textops {

std::vector<std::string> split(std::string_view text, char sep, size_t most) {
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() < most) {
        const size_t e = text.find(sep, at);
        out.emplace_back(text.substr(at, e == std::string_view::npos ? std::string_view::npos : e - at));
        if (e == std::string_view::npos) break;
        at = e + 1;
    }
    return out;
}

std::string without_leading_zeros(std::string_view digits) {
    const size_t i = digits.find_first_not_of('0');
    return i == std::string_view::npos ? std::string() : std::string(digits.substr(i));
}

}  // namespace textops

int mSubString(const char *text, int start, int count, char *out) {
    int len = static_cast<int>(strlen(text));
    if (len > 0 && start >= 0 && count >= 0 && start + count <= len)
        memcpy(out, text + start, static_cast<size_t>(count));
    return len;
}

int IndexOf(const char *text, int start, char c) {
    int len = static_cast<int>(strlen(text));
    if (len == 0 || start < 0 || start >= len) return -1;
    for (int i = start; i < len; ++i)
        if (text[i] == c) return i;
    return -1;
}

void PadLeft(const char *text, char *out, char fill, int width) {
    if (width < 0) width = 0;
    int len = static_cast<int>(strlen(text));
    memset(out, fill, static_cast<size_t>(width));
    if (len <= width)
        memcpy(out + width - len, text, static_cast<size_t>(len));
    else
        memcpy(out, text, static_cast<size_t>(width));
    out[width] = 0;
}

void PadRight(const char *text, int width, char fill, char *out) {
    int len = static_cast<int>(strlen(text));
    memcpy(out, text, static_cast<size_t>(len));
    for (int i = len; i < width; ++i) out[i] = fill;
}

void RemovePadLeft(const char *text, char *out, char c) {
    while (*text && *text == c) ++text;
    strcpy(out, text);
}

void commonFn_RemovePad(char *text, char c) {
    int len = static_cast<int>(strlen(text));
    while (len > 0 && text[len - 1] == c) text[--len] = 0;
    int skip = 0;
    while (skip < len && text[skip] == c) ++skip;
    memmove(text, text + skip, static_cast<size_t>(len - skip) + 1);
}

void Trim(const char *src, char *out, int src_len) {
    if (src_len > 1000) src_len = 1000;
    if (src_len <= 0 || !*src) return;
    char work[1001];
    int n = 0;
    while (n < src_len && src[n]) {
        work[n] = src[n];
        ++n;
    }
    while (n > 0 && work[n - 1] == ' ') --n;
    int s = 0;
    while (s < n && work[s] == ' ') ++s;
    memcpy(out, work + s, static_cast<size_t>(n - s));
    out[n - s] = 0;
}

char *VqReplace(char *text, char a, char b) {
    for (char *p = text; *p; ++p)
        if (*p == a) *p = b;
    return text;
}

char *Replace_Dot(char *text) { return VqReplace(text, '.', '-'); }

void VqRemoveChar(char *text, char c) {
    // In place: the text only shrinks, so no work area is needed and nothing is written past it.
    int out = 0;
    for (int i = 0; text[i]; ++i)
        if (text[i] != c) text[out++] = text[i];
    text[out] = 0;
}

void commonFn_ToUpper(const char *text, char *out) {
    for (; *text; ++text, ++out) *out = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}

char *scat(char *a, const char *b) { return strcat(a, b); }

void FormatLbValDataScreen(const char *label, const char *value, char *out) {
    const int width = 24;
    int vlen = static_cast<int>(strlen(value));
    if (vlen > width) vlen = width;
    int llen = static_cast<int>(strlen(label));
    if (llen > width - vlen) llen = width - vlen;  // the line never grows past 24 characters
    memset(out, ' ', width);
    memcpy(out, label, static_cast<size_t>(llen));
    memcpy(out + width - vlen, value, static_cast<size_t>(vlen));
}

int addZeroBeforeIP(const char *ip, char *out) {
    size_t len = strlen(ip);
    if (len == 15) {
        memcpy(out, ip, 16);
        return 0;
    }
    char *o = out;
    const char *part = ip;
    for (const char *p = ip;; ++p) {
        if (*p != '.' && *p != 0) continue;
        int n = static_cast<int>(p - part);
        for (int i = n; i < 3; ++i) *o++ = '0';
        memcpy(o, part, static_cast<size_t>(n));
        o += n;
        if (*p == 0) break;
        *o++ = '.';
        part = p + 1;
    }
    *o = 0;
    return 0;
}

void reverse_string(char *buf, int len) {
    for (int i = 0, j = len - 1; i < j; ++i, --j) {
        char t = buf[i];
        buf[i] = buf[j];
        buf[j] = t;
    }
}

void reverseStr(char *text) { reverse_string(text, static_cast<int>(strlen(text))); }

char *swap(char *buf, int i, int j) {
    char t = buf[i];
    buf[i] = buf[j];
    buf[j] = t;
    return buf;
}

void reverse_words(char *text) {
    reverseStr(text);
    for (char *w = text; *w;) {
        if (*w == ' ') {
            ++w;
            continue;
        }
        char *e = w;
        while (*e && *e != ' ') ++e;
        reverse_string(w, static_cast<int>(e - w));
        w = e;
    }
}

int isSpecialChar(unsigned char c) {
    return (c >= 32 && c <= 38) || (c >= 40 && c <= 47) || (c >= 58 && c <= 64) || c == 91 ||
           (c >= 93 && c <= 96) || (c >= 123 && c <= 126);
}

int isSpecialChar_2(unsigned char c) { return c != 32 && isSpecialChar(c); }

namespace {
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_latin_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_english(unsigned char c) { return is_latin_letter(c) || is_digit(c) || isSpecialChar(c); }
}  // namespace

int isEnglishStr(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (!is_english(*p)) return 0;
    return 1;
}

int HasEnglishStr(const char *text) {
    int english = 0, other = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        (is_english(*p) ? english : other)++;
    return english > 0 && other > 0;
}

int IsLatin(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p < 32 || *p > 126) return 1;
    return 0;
}

void long_to_char(uint32_t value, int n, unsigned char *out) {
    for (int i = 0; i < n; ++i) {
        int shift_bytes = n - 1 - i;
        out[i] = shift_bytes < 4 ? static_cast<unsigned char>(value >> (8 * shift_bytes)) : 0;
    }
}

uint32_t char_to_long(const unsigned char *bytes, int n, uint32_t *result) {
    uint32_t v = 0;
    if (bytes)
        for (int i = 0; i < n; ++i) v = (v << 8) | bytes[i];
    if (result) *result = v;
    return v;
}

void Byte2Str(const unsigned char *bytes, char *out, int count) {
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        out[2 * i] = hex[bytes[i] >> 4];
        out[2 * i + 1] = hex[bytes[i] & 15];
    }
}

namespace {
void correct_numbers_n(char *t, int len) {
    for (int i = 0; i < len;) {
        if (!is_digit(static_cast<unsigned char>(t[i]))) {
            ++i;
            continue;
        }
        int e = i;
        while (e < len && (is_digit(static_cast<unsigned char>(t[e])) || t[e] == ',')) ++e;
        reverse_string(t + i, e - i);
        i = e;
    }
}

void correct_runs(char *t) {
    const int len = static_cast<int>(strlen(t));
    auto at = [t](int k) { return static_cast<unsigned char>(t[k]); };
    bool any = false;
    for (int k = 0; k < len; ++k) any = any || isSpecialChar_2(at(k));
    if (!any) return;
    for (int i = 0; i < len;) {
        if (!isSpecialChar_2(at(i))) {
            ++i;
            continue;
        }
        int b = i - 1;
        while (b >= 0 && (is_digit(at(b)) || at(b) == ' ')) --b;
        int s = i > 0 && (is_digit(at(i - 1)) || at(i - 1) == ' ') ? b + 1 : i;
        while (s < i && at(s) == ' ') ++s;
        while (i < len && (is_digit(at(i)) || isSpecialChar_2(at(i)))) ++i;
        int e = i;
        while (e < len && (is_digit(at(e)) || at(e) == ' ')) ++e;
        // A run next to a Latin word (on either side, the text's first character included) is
        // left as it is.
        if ((b >= 0 && is_latin_letter(at(b))) || (e < len && is_latin_letter(at(e)))) continue;
        reverse_string(t + s, i - s);
        correct_numbers_n(t + s, i - s);
    }
}
}  // namespace

void correctNumbers(char *text) { correct_numbers_n(text, static_cast<int>(strlen(text))); }

void correctNumbersAndEnglishLetter(char *text) {
    if (isEnglishStr(text)) return;
    correct_runs(text);
}

void correctNumbersAndEnglishLetter_New(char *text) { correct_runs(text); }

// ---- glyph classification ----

namespace {
unsigned char g_screen_glyph[300];
unsigned char g_print_glyph[300];

// The Windows-1256 Persian and Arabic letters the renderers join.
const unsigned char kPersianLetters[] = {0x81, 0x8D, 0x8E, 0x90, 0x98, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6,
                                         0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1,
                                         0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD8, 0xD9, 0xDA, 0xDB, 0xDD, 0xDE,
                                         0xDF, 0xE1, 0xE3, 0xE4, 0xE5, 0xE6, 0xEC, 0xED};
// ASCII punctuation the printer draws from its own glyphs (codes 33 to 42 of its table).
const unsigned char kPrintPunct[] = {'(', ')', '.', '!', '?', '%', '+', '=', '<', '>'};

int letter_flags(unsigned char c) {
    bool non_joining = c == 199 || c == 207 || c == 208 || c == 209 || c == 210 || c == 142 || c == 230;
    int f = 0;
    if (!non_joining) f |= 1;
    if (!non_joining && c != 216 && c != 217) f |= 4;
    if (c == 218 || c == 219 || c == 229 || c == 237) f |= 2;
    if (c == 199) f |= 16;
    return f;
}
}  // namespace

void PersiaInit(void) {
    memset(g_screen_glyph, 0, sizeof g_screen_glyph);
    memset(g_print_glyph, 0, sizeof g_print_glyph);
    for (unsigned char c : kPersianLetters) g_screen_glyph[c] = g_print_glyph[c] = c;
    for (int d = 0; d < 10; ++d) g_screen_glyph['0' + d] = g_print_glyph['0' + d] = static_cast<unsigned char>(128 + d);
    for (size_t k = 0; k < sizeof kPrintPunct; ++k) g_print_glyph[kPrintPunct[k]] = static_cast<unsigned char>(33 + k);
}

int CharType(unsigned char c) {
    if (!g_screen_glyph[c] || is_digit(c)) return 128;
    return letter_flags(c);
}

int PCharType(unsigned char c) {
    unsigned char g = g_print_glyph[c];
    if (!g || c == '\n' || c == '*' || c == ',' || c == '-' || c == '/' || c == ':' || c == '_' ||
        (g >= 33 && g <= 42))
        return 128;
    return letter_flags(c);
}
