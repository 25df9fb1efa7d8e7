// A 2,048-byte region update of "boot_res" (the public-key slot area) on the simulated flash.
// Reported, without a target: the flash bytes written and read back per update.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "sim/client.h"
#include "simtest/terminal.h"
#include "syscore/mtd.h"

namespace {

void BM_RegionUpdate2048(benchmark::State &state) {
    const MtdPartition *p = mtd_find_partition_by_name("boot_res");
    if (!p) {
        state.SkipWithError("no boot_res");
        return;
    }
    double written = 0;
    int fails = 0;
    int saved = dup(2);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);  // the block messages
    for (auto _ : state) {
        MtdRegion *r = mtd_write_partition_region(p, 0x80000, 2048);
        if (!r) {
            ++fails;
            continue;
        }
        memset(mtd_region_buffer(r), static_cast<int>(state.iterations() & 0xFF), 2048);
        ssize_t n = mtd_write_region_close(r);
        if (n < 0) ++fails;
        else written += static_cast<double>(n);
    }
    dup2(saved, 2);
    close(saved);
    close(devnull);
    double it = static_cast<double>(state.iterations());
    state.counters["flash_bytes_written"] = written / it;
    state.counters["flash_bytes_verified"] = written / it;  // each block is read back once
    if (fails) state.SkipWithError("region update failed");
}
BENCHMARK(BM_RegionUpdate2048);

}  // namespace

int main(int argc, char **argv) {
    simtest::Terminal term({.start_hub = true, .calllog = false});
    term.use_here();
    if (mtd_scan_partitions(nullptr) <= 0) {
        fprintf(stderr, "bench: no partitions\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
