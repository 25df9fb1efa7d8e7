// Screen and receipt texts (host and file texts in Windows-1256): the conversion to UTF-8 with
// Persian digits stays valid UTF-8 inside its buffer, and the numbered captions inside their
// limit. Input: a selector byte (language, digit switch, receipt digits, caption limit), the text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqtiles.h"

namespace {

void check_utf8(const char *s, size_t room) {
    size_t n = strnlen(s, room);
    if (n >= room) abort();
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) abort();
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) abort();
        i += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4000) return 0;
    uint8_t sel = data[0];
    _TerminalLanguage = sel & 1;
    g_isIndianType = (sel >> 1) & 1;
    reinterpret_cast<uint8_t *>(_TermConfig)[693] = (sel >> 2) & 1;
    std::vector<char> text(data + 1, data + size);
    text.push_back(0);

    std::vector<char> out(CP_SCREEN_MAX + 8, 'Z');
    if (Cp1256ToUtf8(text.data(), out.data()) != 0) abort();
    check_utf8(out.data(), CP_SCREEN_MAX);
    for (size_t i = CP_SCREEN_MAX; i < out.size(); ++i)
        if (out[i] != 'Z') abort();
    const char *r = Cp1256ToUtf8_2(text.data());
    if (!r) abort();
    check_utf8(r, CP_RECEIPT_MAX);

    // Captions take texts of at most 127 characters.
    if (strlen(text.data()) <= 127) {
        int limit = (sel >> 3) & 1 ? 49 : 20;
        char cap[64];
        memset(cap, 'Z', sizeof cap);
        AddIndexToMenuItemText(sel >> 4, (sel >> 4) & 7, text.data(), cap, limit);
        if (strnlen(cap, sizeof cap) > static_cast<size_t>(limit)) abort();
    }
    return 0;
}
