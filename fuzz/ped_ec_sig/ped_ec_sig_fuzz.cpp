// The EC forms that commands 78, 81 and 82 read inside their fields, on one outside input taken
// whole: the DER signature of command 81 (read for each curve size) and the public point forms 0
// and 1. An accepted signature must write back and read again to the same r and s, and a size that
// accepts it must hold it for every larger size; a point is accepted only at its exact length, with
// X inside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_api/ped_df_ecc.h"

namespace {

constexpr int kSizes[] = {32, 64, 66};  // the coordinate sizes of curve types 2, 0 and 1
constexpr int kBadArg = -1003;

bool all_zero(const uint8_t *v, int n) {
    for (int i = 0; i < n; ++i)
        if (v[i]) return false;
    return true;
}

void der_sig(const uint8_t *p, uint32_t len) {
    std::vector<uint8_t> prev;  // r and s of the last size that accepted, right-aligned
    for (int c : kSizes) {
        std::vector<uint8_t> rs(static_cast<size_t>(2 * c));  // exact size: ASan sees overruns
        int rc = EccParseDerSig(p, len, c, rs.data());
        if (rc != 0 && rc != kBadArg) abort();
        if (rc != 0) {
            if (!prev.empty()) abort();  // a value that fits c fits every larger c
            continue;
        }
        if (!prev.empty()) {
            const int pc = static_cast<int>(prev.size() / 2);
            for (int h = 0; h < 2; ++h)
                if (!all_zero(&rs[h * c], c - pc) || memcmp(&rs[h * c + c - pc], &prev[h * pc], pc) != 0) abort();
        }
        prev = rs;
        const bool zero = all_zero(rs.data(), c) || all_zero(rs.data() + c, c);
        std::vector<uint8_t> out(static_cast<size_t>(2 * (c + 3) + 3));
        uint32_t n = 0;
        rc = EccPutDerSig(rs.data(), c, out.data(), static_cast<uint32_t>(out.size()), &n);
        if (rc != (zero ? kBadArg : 0)) abort();
        if (rc != 0) continue;
        if (n < 8 || n > out.size() || out[0] != 0x30) abort();
        std::vector<uint8_t> again(static_cast<size_t>(2 * c));
        if (EccParseDerSig(out.data(), n, c, again.data()) != 0 || again != rs) abort();
    }
}

void points(const uint8_t *p, uint32_t len) {
    for (int c : kSizes)
        for (uint8_t format : {0, 1, 2}) {
            const uint8_t *xy = nullptr;
            int rc = EccPointArg(p, len, c, format, &xy);
            const bool fits = format <= 1 && len == static_cast<uint32_t>(2 * c + format);
            if (rc != (fits ? 0 : kBadArg)) abort();
            if (rc == 0 && xy != p + format) abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    std::vector<uint8_t> exact(data, data + size);  // exact size: ASan sees overruns
    const uint32_t len = static_cast<uint32_t>(size);
    der_sig(exact.data(), len);
    points(exact.data(), len);
    return 0;
}
