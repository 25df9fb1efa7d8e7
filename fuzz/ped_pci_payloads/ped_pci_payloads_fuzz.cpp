// The payload decoders of components 64 and 66 on one outside payload: the first input byte picks
// the command (0 to 82 of component 64, or component 66's trigger), the rest is the payload.
// Every decoded byte field must lie in the payload and every text must be terminated in its
// buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_api/ped_api.h"
#include "ped_api/ped_pci.h"

namespace {
bool inside(const uint8_t *p, uint32_t n, const uint8_t *base, size_t size) {
    if (!p) return n == 0;
    return p >= base && p + n <= base + size;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 70000) return 0;
    const uint32_t pick = data[0] % 84;
    std::vector<uint8_t> exact(data + 1, data + size);  // exact size: ASan sees overruns
    const uint8_t *p = exact.data();
    const uint32_t len = static_cast<uint32_t>(exact.size());
    if (pick == 83) {
        char info[128];
        int rc = PedParseAdminTrigger(p, len, info);
        if (rc != 0 && rc != -1003) abort();
        if (memchr(info, 0, sizeof info) == nullptr) abort();
        return 0;
    }
    if (pick >= 70 && pick <= 75) {
        PedAesDukptReq a;
        int rc = PedParseAesDukptReq(pick, p, len, &a);
        if (rc != 0 && rc != -1003) abort();
        return 0;
    }
    static PedPciReq q;
    int rc = PedParsePciReq(pick, p, len, &q);
    if (rc != 0 && rc != -1003 && rc != -1015) abort();
    if (rc != 0) return 0;
    for (int i = 0; i < PED_PCI_FIELDS; ++i)
        if (!inside(q.apucField[i], q.auiFieldLen[i], p, len)) abort();
    if (memchr(q.acText, 0, sizeof q.acText) == nullptr || memchr(q.acText2, 0, sizeof q.acText2) == nullptr)
        abort();
    return 0;
}
