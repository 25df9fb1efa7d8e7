// The property-area reader on a mutated area: lookups, table walks and entry reads must stay
// inside the area and never write more than 92 bytes of value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "syscore/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > PROP_AREA_SIZE) size = PROP_AREA_SIZE;
    // The area is mapped page-aligned; keep the copy aligned and exactly size bytes long.
    std::vector<uint32_t> words((size + 3) / 4);
    uint8_t *area = reinterpret_cast<uint8_t *>(words.data());
    if (size) memcpy(area, data, size);
    static const char *const names[] = {"ro.fac.sn", "persist.sys.ki.rs232", "a", "init.svc.blackbox", ""};
    auto read = [&](const PropInfo *pi) {
        if (!pi) return;
        // A writer stuck half-way is covered by the tests; here the reads must not wait.
        uint32_t s;
        memcpy(&s, &pi->serial, 4);
        s &= ~1u;
        memcpy(const_cast<uint32_t *>(&pi->serial), &s, 4);
        char name[PROP_NAME_MAX + 8], value[PROP_VALUE_MAX + 8];
        memset(value, 0x5A, sizeof value);
        int n = prop_info_read(pi, name, value);
        if (n > PROP_VALUE_MAX - 1 || value[PROP_VALUE_MAX] != 0x5A) abort();
        if (n >= 0 && strlen(value) != static_cast<size_t>(n)) abort();
    };
    for (const char *n : names) read(prop_area_find_in(area, size, n));
    for (unsigned i = 0; i < 64; ++i) read(prop_area_entry_at_in(area, size, i));
    return 0;
}
