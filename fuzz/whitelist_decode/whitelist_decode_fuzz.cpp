// The whitelist decoder over any bytes: a readable list never holds more entries than announced
// or than the file can carry, and every name is 1 to 32 bytes or absent.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "installer/whitelist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Whitelist *wl = nullptr;
    int rc = whitelist_decode(data, size, &wl);
    if (rc != 0) {
        if (wl || (rc != WHL_ERR_BAD_FILE && rc != WHL_ERR_NOMEM)) abort();
        return 0;
    }
    if (wl->count > wl->reserved || (wl->count && int64_t(wl->count) > wl->capacity) ||
        wl->count > size / 2)
        abort();
    for (uint32_t i = 0; i < wl->count; ++i) {
        if (strnlen(wl->entries[i].name, sizeof wl->entries[i].name) > 32) abort();
    }
    whitelist_sred_mode(wl);
    whitelist_close(wl);
    return 0;
}
