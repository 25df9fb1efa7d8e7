// The payload decoders of components 64 and 66 on one outside payload: the first input byte picks
// the command (0 to 82 of component 64, or component 66's trigger), the rest is the payload.
// Every decoded byte field must lie in the payload and every text must be terminated in its
// buffer. Picks 84 and 85 take the rest as what commands 81 and 78/82 read inside their fields:
// a DER signature (read for each curve size, written back when accepted) and a public point.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_api/ped_api.h"
#include "ped_api/ped_df_ecc.h"
#include "ped_api/ped_pci.h"

namespace {
bool inside(const uint8_t *p, uint32_t n, const uint8_t *base, size_t size) {
    if (!p) return n == 0;
    return p >= base && p + n <= base + size;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 70000) return 0;
    const uint32_t pick = data[0] % 86;
    std::vector<uint8_t> exact(data + 1, data + size);  // exact size: ASan sees overruns
    const uint8_t *p = exact.data();
    const uint32_t len = static_cast<uint32_t>(exact.size());
    if (pick == 84) {
        for (int c : {32, 64, 66}) {
            uint8_t rs[2 * 66];
            int rc = EccParseDerSig(p, len, c, rs);
            if (rc != 0 && rc != -1003) abort();
            if (rc != 0) continue;
            // An accepted signature writes back within the size of its two INTEGERs.
            uint8_t out[2 * (66 + 3) + 3];
            uint32_t n = 0;
            rc = EccPutDerSig(rs, c, out, sizeof out, &n);
            if (rc != 0 && rc != -1003) abort();
            if (rc == 0 && (n > sizeof out || out[0] != 0x30)) abort();
        }
        return 0;
    }
    if (pick == 85) {
        for (int c : {32, 64, 66})
            for (uint8_t format : {0, 1, 2}) {
                const uint8_t *xy = nullptr;
                int rc = EccPointArg(p, len, c, format, &xy);
                if (rc != 0 && rc != -1003) abort();
                if (rc == 0 && !inside(xy, static_cast<uint32_t>(2 * c), p, len)) abort();
            }
        return 0;
    }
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
