// The payload decoders of the AES DUKPT commands 70 to 75 on one outside payload: the first input
// byte picks the command, the rest is the payload. Every decoded field must lie in the payload.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_api/ped_api.h"

namespace {
bool inside(const uint8_t *p, uint32_t n, const uint8_t *base, size_t size) {
    if (!p) return n == 0;
    return p >= base && p + n <= base + size;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    const uint32_t command = 70 + data[0] % 6;
    std::vector<uint8_t> exact(data + 1, data + size);  // exact size: ASan sees overruns
    const uint8_t *p = exact.data();
    const uint32_t len = static_cast<uint32_t>(exact.size());
    PedAesDukptReq q;
    int rc = PedParseAesDukptReq(command, p, len, &q);
    if (rc != 0 && rc != -1003) abort();
    if (rc != 0) return 0;
    if (command == 70 && !inside(q.pucInfo, 184, p, len)) abort();
    if ((command == 73 || command == 75) && (q.uiDataLen > 8192 || !inside(q.pucData, q.uiDataLen, p, len))) abort();
    if (command == 75 && !inside(q.pucIv, 16, p, len)) abort();
    if (command == 74 && (strnlen(q.acPan, sizeof q.acPan) > 128 || strnlen(q.acExpPinLen, sizeof q.acExpPinLen) > 64))
        abort();
    return 0;
}
