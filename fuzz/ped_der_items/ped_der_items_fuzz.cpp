// The DER item reader over arbitrary bytes: iDerParseTlv and iDerParseItems, walked down into
// every constructed item. Every item found must lie inside its container.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_alg/ped_der.h"

namespace {

void walk(const uint8_t *start, int len, int depth) {
    if (depth > 8) return;
    DerItem items[8];
    const uint8_t *next = nullptr;
    int n = iDerParseItems(len, start, 8, items, &next);
    if (n == -401 || n == -2001) return;
    if (n < 0 || n > 8) abort();
    const uint8_t *end = start + len, *pos = start;
    for (int i = 0; i < n; ++i) {
        const DerItem &it = items[i];
        if (it.start != pos || it.header < 2 || it.header > 6 || it.total < it.header ||
            it.start + it.total > end) {
            abort();
        }
        pos += it.total;
        DerItem one;
        if (iDerParseTlv(it.start, end, &one) != 0 || one.total != it.total) abort();
        if (it.tag & 0x20) walk(it.start + it.header, it.total - it.header, depth + 1);
    }
    if (next != (pos < end ? pos : nullptr)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 70000) return 0;
    std::vector<uint8_t> exact(data, data + size);  // exact size: ASan sees overruns
    walk(exact.data(), static_cast<int>(size), 0);
    DerItem it;
    if (size > 0) {
        int rc = iDerParseTlv(exact.data(), exact.data() + size, &it);
        if (rc == 0 && it.total > size) abort();
    }
    return 0;
}
