// The key settings, read once from their file and kept under a lock.
#include "device/appkeys.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "host/des.h"
#include "syscore/termroot.h"

namespace {

// Holds the application's keys, numeric constants and texts in tables indexed by id, filled from
// built-in defaults and then overridden by name=value lines of a settings file. The first getter
// call after start or after AppKeys_Reload runs load_locked, which passes the file's lines to
// apply_line; later calls copy from memory. One non-recursive mutex guards the tables and the
// loaded flag, so load_locked must run with it held. The Merchant_ functions take no lock
// themselves and go through AppKeys_Text. Ids serve directly as indexes, so table rows and enums
// must change together.
struct KeyDef {
    const char *name;
    // Length in bytes, so the hex text has twice as many digits; at most 24, the row size of
    // g_keys and of the buffer in apply_line.
    int len;
    const char *fallback;  // documented default (docs/merchant-keys.md)
};

// Order of the AK_* ids.
constexpr KeyDef kKeys[AK_COUNT] = {
    {"transport_key_profile4", 24, "6b19e0a43f7c2d85e1b07a9c4d36f2085ea1c7b39d04f6e2"},
    {"tkey_Kib2", 8, "9d40c7e85b36f1a2"},
    {"tkey", 8, "3e0f71d9b4a28c65"},
    {"configFileKey", 8, "5A1C3E7092B4D6F8"},
    {"pcpos_ini_key", 8, "3C5E7092B4D6F81A"},
    {"sup_key_KIB", 8, "0E1D2C3B4A596877"},
    {"sup_key_CUSTOMER_1", 8, "A7B6C5D4E3F20918"},
    {"sup_key_CUSTOMER_2", 8, "2F4E6D8CAB1937C5"},
    {"sup_key_CUSTOMER_3", 8, "91A2B3C4D5E6F708"},
    {"sup_key_CUSTOMER_4", 8, "5D6C7B8A99A8B7C6"},
    {"sup_key_CUSTOMER_5", 8, "C3D2E1F00F1E2D3C"},
    {"sup_key_CUSTOMER_6", 8, "4B5A69788796A5B4"},
    {"sup_key_CUSTOMER_7", 8, "E5F40312213F4E5D"},
    {"sup_key_CUSTOMER_8", 8, "7A8B9CADBECFD0E1"},
    {"sup_key_CUSTOMER_9", 8, "16273849506A7B8C"},
    {"sup_key_CUSTOMER_10", 8, "D9E8F7061524A3B2"},
    {"sup_step_filler", 4, "F0E1D2C3"},
    {"imagekey", 8, "6E2B49D07A15C38F"},
    {"mifare_key_a", 6, "5B17C0E29A44"},
    {"mifare_key_b", 6, "D3086F1E7B25"},
    {"pinpad_link_master_key", 16, "4FBAD8B0589C85E343D61918DC962DA9"},
    {"pinpad_link_auth_key", 16, "B8B907F294D911E4D02E2C23BC6DC07C"},
    {"sam_scheme_des_key", 8, "3ABA51F68963C90D"},
};

struct ConstDef {
    const char *name;
    uint32_t fallback;
    // Largest value accepted from the file, inclusive.
    uint32_t max;
};

// Order of the AC_* ids. Every constant of the code derivations is at most 16 bits.
constexpr ConstDef kConsts[AC_CONST_COUNT] = {
    {"date_digit_order", 0, 1},     {"sup_modulus", 9973, 10000}, {"sup2_xor", 90, 65535},
    {"sup2_shift", 1, 15},          {"sup2_mod1", 9973, 65535},   {"sup2_mod2", 9999, 65535},
    {"reset_xor", 37, 65535},       {"reset_shift", 1, 15},       {"reset_mod1", 9967, 65535},
    {"reset_mod2", 9901, 65535},    {"sup_step_modulus", 10000, 65535},
    {"scale_filler", 85, 99},
};

struct TextDef {
    const char *name;
    const char *fallback;
};
// Order of the AT_* ids.
constexpr TextDef kTexts[AT_COUNT] = {
    {"tms_sim_pin", "7305"}, {"tms_private_apn", ""}, {"default_merchant_password", "9275"},
    {"placeholder_card_prefix", "999999"},
    {"preset_server_1_1", "192.000.002.011"}, {"preset_server_1_2", "192.000.002.021"},
    {"preset_server_1_3", "192.000.002.031"}, {"preset_server_2_1", "010.011.000.002"},
    {"preset_server_2_2", "010.021.000.002"}, {"preset_server_2_3", "010.031.000.002"},
    {"preset_server_3_1", "010.011.000.003"}, {"preset_server_3_2", "010.021.000.003"},
    {"preset_server_3_3", "010.031.000.003"}, {"preset_server_4_1", "010.011.000.004"},
    {"preset_server_4_3", "010.031.000.004"}, {"tms_public_server", "010.200.001.002"},
    {"tms_private_server_1", "010.200.001.001"}, {"tms_private_server_2", "010.200.001.003"},
    {"tms_private_server_3", "010.200.001.005"}, {"tms_private_server_4", "010.200.001.006"},
    {"tms_dial_number", "1818"}};

std::mutex g_lock;
char g_texts[AT_COUNT][APPKEYS_TEXT_MAX];
// Also set when the file could not be opened: the defaults then stay until AppKeys_Reload.
bool g_loaded = false;
unsigned char g_keys[AK_COUNT][24];
uint32_t g_consts[AC_CONST_COUNT];

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool only_blanks(const char *p) {
    for (; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
    return true;
}

// Exactly 2 * len hex digits, then nothing but blanks.
bool parse_hex(const char *s, int len, unsigned char *out) {
    for (int i = 0; i < len; ++i) {
        // The low digit is read only after a valid high one, so a text that ends early is refused
        // without reading past its NUL.
        int hi = hexval(s[2 * i]), lo = hi < 0 ? -1 : hexval(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    // Tolerates the line end that fgets keeps, but refuses surplus digits.
    return only_blanks(s + 2 * len);
}

bool parse_num(const char *s, uint32_t max, uint32_t *out) {
    if (*s < '0' || *s > '9') return false;
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + static_cast<uint32_t>(*s - '0');
        // Checking after each digit keeps v from wrapping: with a maximum of 65535 it never
        // exceeds 655359 before the refusal.
        if (v > max) return false;
    }
    if (!only_blanks(s)) return false;
    *out = v;
    return true;
}

// Splits at the first '=', so a text value may itself contain one. The name must match exactly,
// without blanks around it; unknown names are ignored, and of duplicate lines the last valid one
// wins.
void apply_line(char *line) {
    char *eq = strchr(line, '=');
    if (!eq) return;
    *eq = '\0';
    const char *value = eq + 1;
    for (int i = 0; i < AK_COUNT; ++i) {
        if (strcmp(line, kKeys[i].name) != 0) continue;
        unsigned char k[24];
        // Parsed into a scratch buffer because parse_hex may fail after writing some bytes; a bad
        // value leaves the earlier key whole.
        if (parse_hex(value, kKeys[i].len, k)) memcpy(g_keys[i], k, static_cast<size_t>(kKeys[i].len));
        des_wipe(k, sizeof k);
        return;
    }
    for (int i = 0; i < AT_COUNT; ++i) {
        if (strcmp(line, kTexts[i].name) != 0) continue;
        size_t n = strcspn(value, "\r\n");
        // A text that would not fit with its NUL is dropped whole, not cut; an empty value is
        // accepted and clears the text.
        if (n < APPKEYS_TEXT_MAX) {
            memset(g_texts[i], 0, APPKEYS_TEXT_MAX);
            memcpy(g_texts[i], value, n);
        }
        return;
    }
    for (int i = 0; i < AC_CONST_COUNT; ++i) {
        if (strcmp(line, kConsts[i].name) != 0) continue;
        uint32_t v;
        if (parse_num(value, kConsts[i].max, &v)) g_consts[i] = v;
        return;
    }
}

void load_locked() {
    // Defaults go in first, so a missing file or a refused line still leaves a usable value in
    // each entry.
    for (int i = 0; i < AK_COUNT; ++i) parse_hex(kKeys[i].fallback, kKeys[i].len, g_keys[i]);
    for (int i = 0; i < AC_CONST_COUNT; ++i) g_consts[i] = kConsts[i].fallback;
    for (int i = 0; i < AT_COUNT; ++i) {
        memset(g_texts[i], 0, APPKEYS_TEXT_MAX);
        strncpy(g_texts[i], kTexts[i].fallback, APPKEYS_TEXT_MAX - 1);
    }
    char path[512];
    int fd = term_map_path(APPKEYS_FILE, path, sizeof path) < 0 ? -1 : open(path, O_RDONLY | O_CLOEXEC);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (f) {
        // The file holds secrets: nobody but the owner may read it.
        struct stat st;
        // Any group or other permission bit triggers the change: 0644 & 077 is 044, so the mode
        // becomes 0600.
        if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) fchmod(fd, 0600);
        char line[256];
        while (fgets(line, sizeof line, f)) apply_line(line);
        des_wipe(line, sizeof line);
        // Closes fd too, which the stream took over; the branch below is for a failed fdopen,
        // where fd is still ours.
        fclose(f);
    } else if (fd >= 0) {
        close(fd);
    }
    g_loaded = true;
}

}  // namespace

// Returns the key length and writes just that many bytes, leaving the rest of out untouched; -1
// for an unknown id or null buffer.
extern "C" int AppKeys_Get(int id, unsigned char out[24]) {
    if (id < 0 || id >= AK_COUNT || !out) return -1;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_loaded) load_locked();
    memcpy(out, g_keys[id], static_cast<size_t>(kKeys[id].len));
    return kKeys[id].len;
}

extern "C" uint32_t AppKeys_Const(int id) {
    // An unknown id gives 0, which a caller cannot tell from a constant set to 0.
    if (id < 0 || id >= AC_CONST_COUNT) return 0;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_loaded) load_locked();
    return g_consts[id];
}

extern "C" void AppKeys_Reload(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    des_wipe(g_keys, sizeof g_keys);
    des_wipe(g_texts, sizeof g_texts);
    // Nothing is read here; the next getter loads the file again and rewrites the constants as
    // well.
    g_loaded = false;
}

extern "C" int AppKeys_Text(int id, char *out, int size) {
    if (id < 0 || id >= AT_COUNT || !out || size <= 0) return -1;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_loaded) load_locked();
    int n = static_cast<int>(strnlen(g_texts[id], APPKEYS_TEXT_MAX - 1));
    // Cuts to the caller's buffer and returns the cut length: with size 16, at most 15 characters
    // and the NUL.
    if (n > size - 1) n = size - 1;
    memcpy(out, g_texts[id], static_cast<size_t>(n));
    out[n] = 0;
    return n;
}

extern "C" void Merchant_DefaultPassword(char out[5]) {
    char text[APPKEYS_TEXT_MAX];
    int n = AppKeys_Text(AT_DEFAULT_MERCHANT_PASSWORD, text, sizeof text);
    // Only exactly four digits are taken from the settings; "12a4" or a five-digit text selects
    // the built-in password instead.
    bool digits = n == 4;
    for (int i = 0; digits && i < 4; ++i) digits = text[i] >= '0' && text[i] <= '9';
    memcpy(out, digits ? text : "9275", 4);
    out[4] = 0;
    des_wipe(text, sizeof text);
}

extern "C" int Merchant_IsDefaultPassword(const char *stored, size_t size) {
    char factory[5];
    Merchant_DefaultPassword(factory);
    // Compares at most size bytes, so a four-byte field without a NUL can match; with a larger
    // size the NUL must follow the fourth digit.
    const int same = stored && strncmp(stored, factory, size) == 0 ? 1 : 0;
    des_wipe(factory, sizeof factory);
    return same;
}

extern "C" int Merchant_PresetServer(int preset, int profile, char out[16]) {
    // Emptied first, so a refused combination leaves an empty string; out must not be null.
    out[0] = 0;
    if (preset < 1 || preset > 4 || profile < 1 || profile > 3 || (preset == 4 && profile == 2)) return 0;
    // Three ids per preset: preset 2, profile 3 gives offset 3 + 2 = 5, the row preset_server_2_3.
    int id = AT_PRESET_SERVER_1_1 + (preset - 1) * 3 + (profile - 1);
    // Preset 4 has no profile 2 row, so its profile 3 sits at offset 10, not the 11 computed
    // above.
    if (preset == 4 && profile == 3) id = AT_PRESET_SERVER_4_3;
    return AppKeys_Text(id, out, 16) > 0 ? 1 : 0;
}
