// The fixed MAC keys, read once from their settings file and kept under a lock (the cash-register
// link reads them on its listener thread).
#include "host/hostkeys.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "host/des.h"
#include "syscore/termroot.h"

namespace {

// Serves five keys from memory. The first HostKeys_Get, or the first after HostKeys_Reload, fills
// them with the defaults in kDefs and then lets well-formed lines of the settings file replace
// them. A changed file is therefore seen only after a reload, and a missing one leaves the
// defaults in use.
struct KeyDef {
    const char *name;
    int len;
    const char *fallback;  // the documented test default
};

constexpr int kKeyCount = 5;

// A key's position is the number given to HostKeys_Get, so the order must match the HOSTKEY_
// numbers callers use; len may not exceed the 24 bytes of a g_keys row.
constexpr KeyDef kDefs[kKeyCount] = {
    {"config_key", 8, "1F2E3D4C5B6A7988"},
    {"config_key_profile2", 8, "0F1E2D3C4B5A6978"},
    {"config_key_profile4", 24, "A1B2C3D4E5F60718293A4B5C6D7E8F90123456789ABCDEF0"},
    {"ecr_key", 8, "0123456789ABCDEF"},
    {"ecr_card_key", 8, "2A7B4C0E53D8F196"},
};

std::mutex g_lock;
bool g_loaded = false;
unsigned char g_keys[kKeyCount][24];

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Exactly 2 * len hex digits, nothing else but trailing blanks.
bool parse_hex(const char *s, int len, unsigned char *out) {
    for (int i = 0; i < len; ++i) {
        // The second digit is read only after a valid first one, so a text that ends early is not
        // read past its NUL.
        int hi = hexval(s[2 * i]), lo = hi < 0 ? -1 : hexval(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    for (const char *p = s + 2 * len; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
    return true;
}

void load_locked() {
    for (int i = 0; i < kKeyCount; ++i) parse_hex(kDefs[i].fallback, kDefs[i].len, g_keys[i]);
    FILE *f = term_fopen(HOSTKEYS_FILE, "r");
    if (f) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            char *eq = strchr(line, '=');
            if (!eq) continue;
            *eq = '\0';
            for (int i = 0; i < kKeyCount; ++i) {
                if (strcmp(line, kDefs[i].name) != 0) continue;
                // parse_hex writes bytes before it can meet a bad digit, so the value goes to a
                // scratch buffer and reaches g_keys only when whole.
                unsigned char k[24];
                // A malformed value keeps the default.
                if (parse_hex(eq + 1, kDefs[i].len, k)) memcpy(g_keys[i], k, static_cast<size_t>(kDefs[i].len));
                des_wipe(k, sizeof k);
            }
            des_wipe(line, sizeof line);
        }
        fclose(f);
    }
    g_loaded = true;
}

}  // namespace

extern "C" int HostKeys_Get(int which, unsigned char out[24]) {
    if (which < 0 || which >= kKeyCount) return -1;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_loaded) load_locked();
    // Only the key's own length is written: an 8-byte key leaves out[8] to out[23] as they were.
    memcpy(out, g_keys[which], static_cast<size_t>(kDefs[which].len));
    return kDefs[which].len;
}

extern "C" void HostKeys_Reload(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    des_wipe(g_keys, sizeof g_keys);
    g_loaded = false;
}
