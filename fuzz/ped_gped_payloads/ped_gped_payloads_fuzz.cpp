// The payload decoders of component 68 on one outside payload: the first input byte picks the
// command (0 to 25), the rest is the payload. Every decoded byte field must lie in the payload,
// keep the switch's limits, and the text must be terminated in its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_api/gped_switch.h"

namespace {
bool inside(const uint8_t *p, uint32_t n, const uint8_t *base, size_t size) {
    if (!p) return n == 0;
    return p >= base && p + n <= base + size;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 70000) return 0;
    const uint32_t pick = data[0] % 26;
    std::vector<uint8_t> exact(data + 1, data + size);  // exact size: ASan sees overruns
    const uint8_t *p = exact.data();
    const uint32_t len = static_cast<uint32_t>(exact.size());
    static PedGpedReq q;
    int rc = PedParseGpedReq(pick, p, len, &q);
    if (rc != 0 && rc != -1003 && rc != -1015) abort();
    if ((pick < 2 || pick == 22 || pick > 24) != (rc == -1015)) abort();
    if (rc != 0) return 0;
    for (int i = 0; i < GPED_REQ_FIELDS; ++i)
        if (!inside(q.apucField[i], q.auiFieldLen[i], p, len)) abort();
    if (memchr(q.acText, 0, sizeof q.acText) == nullptr) abort();
    const size_t text = strlen(q.acText);
    if ((pick == 14 && text > GPED_LIST_MAX) || (pick == 17 && text > GPED_PAN_MAX)) abort();
    if ((pick == 3 || pick == 4 || pick == 21 || pick == 24) && q.auiFieldLen[0] > GPED_KEY_DATA_MAX) abort();
    return 0;
}
