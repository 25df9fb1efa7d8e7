// Field-63 entries, flat TLV items, code-page conversion, serial number and random bytes.
#include "mcore/services.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include "mcore/conv.h"
#include "mcore/filemng.h"
#include "mcore/termconfig.h"
#include "mhost/standins_core1.h"

// ---- field 63 ----

int field63Process(const IsoMessage *msg, char *out) {
    // The field holds 32 bytes that are passed over, a three-digit list length, then entries of 59
    // bytes. The first entry whose bytes from offset 1 begin with the configured selector supplies
    // up to 12 characters to out.
    if (!msg || !HasField(msg, 63) || !_TermConfig) return -1;
    const unsigned char *data = nullptr;
    int flen = ISO_FieldData(msg, 63, &data);
    if (!data || flen < 35) return -1;
    if (flen > 1000) flen = 1000;
    for (int i = 32; i < 35; ++i)
        if (data[i] < '0' || data[i] > '9') return -1;
    int declared = (data[32] - '0') * 100 + (data[33] - '0') * 10 + (data[34] - '0');
    // The declared length is cut to what arrived. With flen 200 and a declared 300, list becomes
    // 165, and 165 / 59 gives two whole entries; the partial third is not read.
    int list = declared;
    if (list > flen - 35) list = flen - 35;  // the field's real data
    if (list > 600) list = 600;              // the list area
    const char *sel = reinterpret_cast<const char *>(_TermConfig) + TC_OFF_F63_SELECTOR;
    size_t sel_len = 0;
    while (sel_len < TC_LEN_F63_SELECTOR - 1 && sel[sel_len]) ++sel_len;
    // An empty selector would match the first entry, since comparing zero bytes reports equality.
    if (sel_len == 0) return -1;
    const unsigned char *entries = data + 35;
    for (int e = 0; e < list / 59; ++e) {
        const unsigned char *entry = entries + 59 * e;
        if (memcmp(entry + 1, sel, sel_len) != 0) continue;
        for (int i = 0; i < 12 && entry[35 + i]; ++i) out[i] = static_cast<char>(entry[35 + i]);
        return 0;
    }
    return -1;
}

// ---- flat TLV ----

int fwTlvSetX(unsigned char *buf, int *pos, unsigned char tag, const void *value, int len, int len_size) {
    // Appends tag, length and value at *pos and moves *pos past them, so calls can be chained. A
    // negative length is written as an empty value.
    if (len < 0) len = 0;
    int p = *pos;
    buf[p++] = tag;
    // The high byte goes first: a length of 300 is stored as 01 2C. fwTlvGetX reads this two-byte
    // form only.
    if (len_size == 2) buf[p++] = static_cast<unsigned char>(len >> 8);
    buf[p++] = static_cast<unsigned char>(len);
    if (len) memcpy(buf + p, value, static_cast<size_t>(len));
    *pos = p + len;
    return 0;
}

int fwTlvSet(unsigned char *buf, int *pos, unsigned char tag, const void *value, int len) {
    return fwTlvSetX(buf, pos, tag, value, len, 2);
}

// Walks the items from the start, jumping by each two-byte length. In 01 00 02 AA BB 05 00 01 CC
// the first item ends at 5, so tag 05 is found there and CC is copied. Returns 0 when found, -1
// when that item runs past the buffer, -2 when absent.
int fwTlvGetX(const unsigned char *buf, int buf_len, unsigned char tag, unsigned char *out, int *found, int max) {
    long pos = 0;
    while (pos < static_cast<long>(buf_len) - 2) {
        int len = (buf[pos + 1] << 8) | buf[pos + 2];
        long end = pos + 3 + len;
        if (buf[pos] == tag) {
            if (end > buf_len) return -1;
            // The copy is limited to max, but *found gets the full length, so a *found above max
            // tells the caller the value was cut.
            int n = max < len ? (max > 0 ? max : 0) : len;
            memcpy(out, buf + pos + 3, static_cast<size_t>(n));
            *found = len;
            return 0;
        }
        pos = end;
    }
    *found = 0;
    return -2;
}

// 65535 is the largest two-byte length, so max never cuts the value and out must have room for all
// of it.
int fwTlvGet(const unsigned char *buf, int buf_len, unsigned char tag, unsigned char *out, int *found) {
    return fwTlvGetX(buf, buf_len, tag, out, found, 65535);
}

// ---- code pages ----

namespace {
// The terminal's own UTF-8 to Windows-1256 table: {Windows-1256 byte, UTF-8 lead, UTF-8 trail},
// searched first. Both yeh letters (U+06CC and U+0649) become 0xEC.
const int32_t lookupTbl[44][3] = {
    {0xC0, 0xDB, 0x81}, {0xEC, 0xDB, 0x8C}, {0xC1, 0xD8, 0xA1}, {0xC2, 0xD8, 0xA2},
    {0xC3, 0xD8, 0xA3}, {0xC4, 0xD8, 0xA4}, {0xC5, 0xD8, 0xA5}, {0xC6, 0xD8, 0xA6},
    {0xC7, 0xD8, 0xA7}, {0xC8, 0xD8, 0xA8}, {0xC9, 0xD8, 0xA9}, {0xCA, 0xD8, 0xAA},
    {0xCB, 0xD8, 0xAB}, {0xCC, 0xD8, 0xAC}, {0xCD, 0xD8, 0xAD}, {0xCE, 0xD8, 0xAE},
    {0xCF, 0xD8, 0xAF}, {0xD0, 0xD8, 0xB0}, {0xD1, 0xD8, 0xB1}, {0xD2, 0xD8, 0xB2},
    {0xD3, 0xD8, 0xB3}, {0xD4, 0xD8, 0xB4}, {0xD5, 0xD8, 0xB5}, {0xD6, 0xD8, 0xB6},
    {0xD8, 0xD8, 0xB7}, {0xD9, 0xD8, 0xB8}, {0xDA, 0xD8, 0xB9}, {0xDB, 0xD8, 0xBA},
    {0xDD, 0xD9, 0x81}, {0xDE, 0xD9, 0x82}, {0xDF, 0xD9, 0x83}, {0xE1, 0xD9, 0x84},
    {0xE3, 0xD9, 0x85}, {0xE4, 0xD9, 0x86}, {0xE5, 0xD9, 0x87}, {0xE6, 0xD9, 0x88},
    {0xEC, 0xD9, 0x89}, {0xED, 0xD9, 0x8A}, {0x98, 0xDA, 0xA9}, {0x8E, 0xDA, 0x98},
    {0x81, 0xD9, 0xBE}, {0x8D, 0xDA, 0x86}, {0xAA, 0xDA, 0xBE}, {0x90, 0xDA, 0xAF},
};
// Unicode code points of the Windows-1256 bytes 0x80 to 0xFF.
const uint16_t kCp1256High[128] = {
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0679, 0x2039, 0x0152, 0x0686, 0x0698, 0x0688,
    0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x06A9, 0x2122, 0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA,
    0x00A0, 0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F,
    0x06C1, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627,
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F,
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7,
    0x0637, 0x0638, 0x0639, 0x063A, 0x0640, 0x0641, 0x0642, 0x0643,
    0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A, 0x00EE, 0x00EF,
    0x064B, 0x064C, 0x064D, 0x064E, 0x00F4, 0x064F, 0x0650, 0x00F7,
    0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2,
};

uint32_t cp1256_to_unicode(unsigned char b) { return b < 0x80 ? b : kCp1256High[b - 0x80]; }

// Returns the number of bytes written. U+06CC gives 0xC0 | 0x1B = DB and 0x80 | 0x0C = 8C. Three
// bytes are enough because the code page table holds 16-bit values.
int put_utf8(uint32_t cp, unsigned char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
}

// Windows-1256 byte of a code point: the terminal's table, the rest of the code page, and the
// Extended Arabic-Indic digits as ASCII digits; -1 for a character the code page lacks.
int unicode_to_cp1256(uint32_t cp, const unsigned char *seq, int seq_len) {
    // U+06CC is missing from kCp1256High, so this table is what maps it. It becomes EC, which
    // converts back as U+0649.
    if (seq_len == 2)
        for (const auto &row : lookupTbl)
            if (row[1] == seq[0] && row[2] == seq[1]) return row[0];
    if (cp >= 0x06F0 && cp <= 0x06F9) return static_cast<int>('0' + (cp - 0x06F0));
    for (int b = 0; b < 128; ++b)
        if (kCp1256High[b] == cp) return 0x80 + b;
    return -1;
}

// Length of the well-formed UTF-8 sequence at in (0 when broken) and its code point.
int utf8_sequence(const unsigned char *in, int avail, uint32_t *cp) {
    unsigned char b = in[0];
    int len;
    uint32_t v, min;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2, v = b & 0x1Fu, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, v = b & 0x0Fu, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, v = b & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (len > avail) return 0;
    for (int i = 1; i < len; ++i) {
        if ((in[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (in[i] & 0x3Fu);
    }
    // Rejects overlong forms, values past the end of Unicode and surrogates: E0 80 80 decodes to
    // 0, below the minimum 0x800, and ED A0 80 decodes to D800.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}
}  // namespace

// Direction 1 turns UTF-8 into Windows-1256; other values go the other way. Returns the byte count
// and adds no terminator. UTF-8 output can take three bytes per input byte, while output in
// direction 1 is never longer than the input.
int ConvertCodePage(const unsigned char *in, int in_len, unsigned char *out, unsigned char direction) {
    int o = 0;
    if (direction != 1) {
        for (int i = 0; i < in_len; ++i) o += put_utf8(cp1256_to_unicode(in[i]), out + o);
        return o;
    }
    for (int i = 0; i < in_len;) {
        if (in[i] < 0x80) {
            out[o++] = in[i++];
            continue;
        }
        uint32_t cp = 0;
        int len = utf8_sequence(in + i, in_len - i, &cp);
        if (len == 0) {  // a broken sequence: skip its first byte
            ++i;
            continue;
        }
        int b = unicode_to_cp1256(cp, in + i, len);
        // Characters without a code page byte are dropped, not replaced.
        if (b >= 0) out[o++] = static_cast<unsigned char>(b);
        i += len;
    }
    return o;
}

// Packs hex text into bytes. An odd last character becomes a low nibble, so ABC gives AB 0C, and
// out needs len / 2 bytes, rounded up.
void Binary2Str(const char *text, int len, unsigned char *out) {
    for (int i = 0; i < len; i += 2) {
        char pair[3] = {text[i], i + 1 < len ? text[i + 1] : '\0', '\0'};
        out[i / 2] = static_cast<unsigned char>(strtol(pair, nullptr, 16));
    }
}

// ---- serial number ----

int IncSerialNo(void) {
    if (!_TransSerial) return -1;
    uint32_t v = static_cast<uint32_t>(asc_to_int(_TransSerial, 6));
    // After 999999 the serial wraps to 000000, which keeps it at six digits.
    v = (v + 1) % 1000000u;
    int_to_asc(static_cast<int>(v), _TransSerial, 6);
    _TransSerial[6] = 0;
    // The serial in memory has already advanced here, even when the file update fails and -1 is
    // returned.
    return fileMng_UpdateTrnSerial(_TransSerial) == 1 ? 1 : -1;
}

// ---- random bytes ----

void GetRandomNumber(unsigned char *out, int n) {
    if (n < 0) n = 0;
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from done until n bytes are filled.
        ssize_t r = getrandom(out + done, static_cast<size_t>(n) - done, 0);
        if (r > 0) {
            done += static_cast<size_t>(r);
        } else if (r < 0 && errno != EINTR) {
            abort();  // never hand out predictable key material
        }
    }
    // out must hold n + 1 bytes. The random bytes can include zeros, so the length must come from
    // n and not from strlen.
    out[n] = 0;
}
