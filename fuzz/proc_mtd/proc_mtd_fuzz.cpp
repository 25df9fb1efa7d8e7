// The partition-table parser ("/proc/mtd" text).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "syscore/mtd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int n = mtd_scan_text(reinterpret_cast<const char *>(data), size);
    if (n < 0 || n > MTD_MAX_PARTITIONS) abort();
    int seen = 0;
    for (int i = 0; i < MTD_MAX_PARTITIONS; ++i) {
        const MtdPartition *p = mtd_partition_slot(i);
        // Empty slots are skipped, so the filled ones need not be contiguous.
        if (!p) continue;
        ++seen;
        if (p->device_index != i || !p->name || strlen(p->name) > MTD_NAME_MAX) abort();
        // Any match will do: with duplicate names the lookup may return another slot.
        if (mtd_find_partition_by_name(p->name) == nullptr) abort();
    }
    // The returned count must equal the slots really filled.
    if (seen != n) abort();
    return 0;
}
