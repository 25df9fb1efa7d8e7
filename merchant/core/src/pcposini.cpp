// The signed cash-register settings file (see core/pcposini.h).
#include "core/pcposini.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "device/appkeys.h"
#include "device/vqfile.h"
#include "host/des.h"
#include "host/hostcrypto.h"
#include "mcore/conv.h"
#include "mcore/services.h"
#include "mstandin/ecr.h"
#include "mui/msgbox.h"
#include "settings/pcpos.h"

// Reads a file of key and value lines, accepts it only when its MAC entry matches, and then writes
// the known entries into the terminal configuration. vq_ini_parse drives this: it clears this
// shared table, has vq_ini_parse_stream fill it, computes the MAC over the stored entries, applies
// them to a copy of the configuration, and then replaces and saves the record. The table is global
// and the line buffer is static, so two parses must not overlap.
PcPosIniEntry _st_pcPos_configFile[PCPOS_INI_MAX_ENTRIES];

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The MAC entry's 16 hex digits as 8 bytes.
bool mac_bytes(const char *text, unsigned char out[8]) {
    if (strlen(text) != 16) return false;
    for (int i = 0; i < 8; ++i) {
        int hi = hexval(text[2 * i]), lo = hexval(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

uint8_t *tc_bytes() {
    return reinterpret_cast<uint8_t *>(_TermConfig);
}

int number(const char *value) {
    return asc_to_int(value, static_cast<int>(strlen(value)));
}

void apply_entry(uint8_t *tc, const PcPosIniEntry &e) {
    static const struct {
        const char *key;
        int offset;
    } kFlags[] = {
        {"BalanceAccess", 573}, {"BillAccess", 574},    {"PinChargeAccess", 575},
        {"TopupChargeAccess", 577}, {"BuyAccess", 578}, {"ReportAccess", 579},
        {"MCIBillAccess", 580}, {"TCIBillAccess", 581}, {"SendChargePinAccess", 582},
    };
    for (const auto &f : kFlags) {
        if (strcmp(e.key, f.key) == 0) {
            // Only the first character counts: 1 stores 255, and anything else, an empty value
            // included, stores 0.
            tc[f.offset] = e.value[0] == '1' ? 255 : 0;
            return;
        }
    }
    int n = number(e.value);
    // The order of entries matters: this branch can write bytes 461 and 534, which PCPOSMedia and
    // ShareAccountStatus also write, so the later entry wins. Bytes 462-483 are cleared even when
    // the number is out of range.
    if (strcmp(e.key, "EnableStatus") == 0) {
        if (n >= 0 && n <= 4) {
            tc[460] = static_cast<uint8_t>(n);
        } else if (tc[460] == 3) {
            tc[461] = 3;
            tc[534] = 2;
        }
        memset(tc + 462, 0, 16);
        memset(tc + 478, 0, 6);
    } else if (strcmp(e.key, "PCPOSMedia") == 0) {
        if (n == 1 || n == 3 || n == 4) tc[461] = static_cast<uint8_t>(n);
    } else if (strcmp(e.key, "ShareAccountStatus") == 0) {
        if (n == 1 || n == 2) tc[534] = static_cast<uint8_t>(n);
    } else if (strcmp(e.key, "FreePurchase") == 0) {
        wr_le16(tc + 536, static_cast<uint16_t>(n));
    } else if (strcmp(e.key, "Ack_Enable") == 0) {
        wr_le16(tc + 538, static_cast<uint16_t>(n));
        wr_le16(tc + 540, 1);
    }
}

std::string cp1256(const char *utf8) {
    std::string out(strlen(utf8) + 1, '\0');
    int n = ConvertCodePage(reinterpret_cast<const unsigned char *>(utf8), static_cast<int>(strlen(utf8)),
                            reinterpret_cast<unsigned char *>(out.data()), 1);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

extern "C" {

char *rstrip(char *s) {
    char *p = s + strlen(s);
    while (p > s && is_space(p[-1])) *--p = '\0';
    return s;
}

char *lskip(const char *s) {
    while (*s && is_space(*s)) ++s;
    return const_cast<char *>(s);
}

// Stops at the first character found in chars, or at the terminating NUL when there is none; with
// null chars it runs to the end. Comment marks get no special treatment here.
char *find_chars_or_comment(const char *s, const char *chars) {
    while (*s && (!chars || !strchr(chars, *s))) ++s;
    return const_cast<char *>(s);
}

char *strncpy0(char *dest, const char *src, unsigned long size) {
    if (size == 0) return dest;
    strncpy(dest, src, size);
    dest[size - 1] = '\0';
    return dest;
}

int vq_ini_parse_stream(int fd) {
    char *buf = static_cast<char *>(malloc(PCPOS_INI_MAX_BYTES + 1));
    if (!buf) return -2;
    int n = Vqread(fd, buf, PCPOS_INI_MAX_BYTES);
    if (n < 0) n = 0;
    buf[n] = '\0';

    // Cut into lines; a line that does not fit its slot, or one past the table, is malformed.
    static char lines[PCPOS_INI_MAX_LINES][PCPOS_INI_LINE_SIZE];
    bool too_long[PCPOS_INI_MAX_LINES] = {};
    int line_count = 0, overflow_at = -1, total = 0;
    for (int at = 0; at < n;) {
        const char *lf = static_cast<const char *>(memchr(buf + at, '\n', static_cast<size_t>(n - at)));
        int len = lf ? static_cast<int>(lf - (buf + at)) + 1 : n - at;
        // Lines from here on are neither parsed nor counted in total. buf ends in a NUL, so the
        // comparison cannot run past the data.
        if (strncmp(buf + at, "[End]", 5) == 0) break;
        if (line_count < PCPOS_INI_MAX_LINES) {
            // len includes the line feed, and one byte of the slot is kept for the NUL.
            too_long[line_count] = len > PCPOS_INI_LINE_SIZE - 1;
            int keep = too_long[line_count] ? 0 : len;
            memcpy(lines[line_count], buf + at, static_cast<size_t>(keep));
            lines[line_count][keep] = '\0';
            ++line_count;
        } else if (overflow_at < 0) {
            overflow_at = total;
        }
        ++total;
        at += len;
    }
    free(buf);

    int error = 0, stored = 0;
    // Stops at the first malformed line, but the entries stored before it stay. With 10 lines and
    // the fourth one malformed, i is 3 and the result is 10 - 3 - 1 = 6.
    for (int i = 0; i < line_count && !error; ++i) {
        // Lines that follow this one, as the result when it is malformed.
        int following = total - i - 1;
        if (too_long[i]) {
            error = following;
            break;
        }
        char *s = lskip(rstrip(lines[i]));
        if (*s == '\0' || *s == ';' || *s == '#') continue;
        if (*s == '[') {
            char *end = find_chars_or_comment(s + 1, "]");
            if (*end != ']') {
                error = following;
                break;
            }
            continue;
        }
        // The first = or : ends the key and later ones belong to the value: a=b:c gives the key a
        // and the value b:c.
        char *sep = find_chars_or_comment(s, "=:");
        if (*sep == '\0' || stored >= PCPOS_INI_MAX_ENTRIES) {
            error = following;
            break;
        }
        *sep = '\0';
        char *key = rstrip(s);
        char *value = lskip(sep + 1);
        rstrip(value);
        strncpy0(_st_pcPos_configFile[stored].key, key, sizeof _st_pcPos_configFile[stored].key);
        strncpy0(_st_pcPos_configFile[stored].value, value, sizeof _st_pcPos_configFile[stored].value);
        ++stored;
    }
    if (!error && overflow_at >= 0) error = total - overflow_at - 1;
    // Every stored entry carries the total, so reading entry 0 is enough. With nothing stored the
    // table stays as it was, which is why vq_ini_parse clears it beforehand.
    for (int i = 0; i < stored; ++i) _st_pcPos_configFile[i].count = stored;
    return error;
}

int vq_ini_parse_file(int fd) {
    return vq_ini_parse_stream(fd);
}

int vq_ini_parse(const char *path) {
    memset(_st_pcPos_configFile, 0, sizeof _st_pcPos_configFile);
    if (!path || Vqfexist(path) != 0) return -1;
    int fd = Vqopen(path, VQ_MODE_RW_CREATE);
    if (fd < 0) return -1;
    int result = vq_ini_parse_stream(fd);
    Vqclose(fd);
    int count = _st_pcPos_configFile[0].count;
    if (count <= 0) return -2;

    std::string concat;
    const char *mac_text = nullptr;
    for (int i = 0; i < count; ++i) {
        const PcPosIniEntry &e = _st_pcPos_configFile[i];
        if (strcmp(e.key, "MAC") == 0) {
            mac_text = e.value;
            continue;
        }
        // The MAC input is each value followed by its key, in file order and without separators:
        // A=1 then B=2 gives 1A2B. It is built from the trimmed text as stored, so changing the
        // size of a table slot would change the MAC of entries too long for it.
        concat += e.value;
        concat += e.key;
    }
    unsigned char want[8], got[8], key[24];
    if (!mac_text || !mac_bytes(mac_text, want)) return -2;
    AppKeys_Get(AK_PCPOS_INI, key);
    CalcMac(reinterpret_cast<const unsigned char *>(concat.data()), key, got, static_cast<int>(concat.size()), 8);
    des_wipe(key, sizeof key);
    unsigned char diff = 0;
    // Gathers the differences over all eight bytes before deciding. Nothing has been applied to
    // the configuration up to this check.
    for (int i = 0; i < 8; ++i) diff |= static_cast<unsigned char>(want[i] ^ got[i]);
    if (diff) return -2;

    // Applied to a copy that then replaces the record in memory whole (core/termshared.h).
    TerminalConfig next = *_TermConfig;
    // Entries apply in file order, so a later duplicate wins. Unknown keys change nothing, though
    // they do count in the MAC.
    for (int i = 0; i < count; ++i) apply_entry(reinterpret_cast<uint8_t *>(&next), _st_pcPos_configFile[i]);
    TermConfig_Replace(&next);
    // The record in memory is already replaced at this point. A failed save shows a message, in
    // Persian when byte 656 is 0, and the parse result is returned either way.
    if (fileMng_UpdateTerminalConfig(_TermConfig)) {
        fn_PCPOS_Initialize();
    } else if (tc_bytes()[656] == 0) {
        MSG_Generator(cp1256("خطا").c_str(), cp1256("خطا در عمليات").c_str(), nullptr, cp1256("پيغام").c_str(), 0, 1);
    } else {
        MSG_Generator("Error", "General Failure", nullptr, "Message", 0, 1);
    }
    return result;
}

}  // extern "C"
