// The journal ring against plain file access measured in the same run. Each pair reports the
// ring operation's "ratio" to its reference:
//   - newest-first walk of a full F36V2.DAT (2,000 x 4,476 bytes) / one sequential read(2) pass
//     over the same file (target <= 1.5);
//   - one append to the full journal on the crash-safe path (side file) / one raw pwrite of the
//     record and the count with one fdatasync (target <= 3);
//   - the migration of a full old F36.DAT / a plain copy of the file with fsync (target <= 5).
// Growth: a ring of the journal's record size at 1,875, 7,500 and 30,000 slots (1x, 4x and 16x;
// 30,000 is the most slots a ring may have, and the journal itself is fixed at 2,000): the
// newest-first walk must grow at most in proportion to the slots (slope <= 1.2), an append to
// the full ring must stay flat (slope <= 0.5: 16 times the slots, at most 4 times the time); a
// sequential read of each ring is shown beside them.
// Each ratio is printed with its verdict after the table; a miss exits non-zero, except in the
// smoke run ("--benchmark_min_time=...").
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../common/bench_timing.h"
#include "../common/growth.h"
#include "core/le.h"
#include "core/migrate.h"
#include "core/roller.h"

namespace {

constexpr int kMax = 2000;
constexpr int kRec = 4476;
constexpr int kOldRec = 4428;

double g_ref[3], g_ratio[3];
const char *const kPairs[3] = {"newest-first walk / sequential read", "crash-safe append / pwrite+fdatasync",
                               "migration / copy with fsync"};
constexpr double kTargets[3] = {1.5, 3, 5};

using Clock = std::chrono::steady_clock;

// The growth rows: sizes 1x, 4x and 16x (the ring layer takes at most 30,000 slots).
constexpr int kGrowthSlots[] = {1875, 7500, 30000};
const char *const kGrowthRing = "G.DAT";
Growth g_growth;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(benchmark::State &state, int pair, double total, bool reference) {
    double per = total / static_cast<double>(state.iterations());
    if (reference)
        g_ref[pair] = per;
    else if (g_ref[pair] > 0)
        state.counters["ratio"] = g_ratio[pair] = per / g_ref[pair];
}

std::vector<uint8_t> ring_image(int rec_size, const char *tag) {
    std::vector<uint8_t> f(2 + static_cast<size_t>(kMax) * rec_size);
    wr_le16(f.data(), kMax);
    for (int s = 0; s < kMax; ++s) {
        uint8_t *r = &f[2 + static_cast<size_t>(s) * rec_size];
        memset(r, s & 0xFF, rec_size);
        memcpy(r, tag, 7);
    }
    return f;
}

void write_file(const char *name, const std::vector<uint8_t> &bytes) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        abort();
    close(fd);
}

void make_journal() {
    static bool done = false;
    if (done) return;
    done = true;
    write_file("F36V2.DAT", ring_image(kRec, "SVER_2"));
}

// A full ring of `slots` records of the journal's size as G.DAT, written in pieces (the largest
// is 134 MB) and synced; kept while the size stays the same.
void make_growth_ring(int slots) {
    static int made = 0;
    if (made == slots) return;
    made = slots;
    int fd = open(kGrowthRing, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    uint8_t count[2];
    wr_le16(count, static_cast<uint16_t>(slots));
    if (fd < 0 || write(fd, count, 2) != 2) abort();
    constexpr int kPiece = 64;
    std::vector<uint8_t> piece(static_cast<size_t>(kPiece) * kRec);
    for (int s = 0; s < slots; s += kPiece) {
        const int n = slots - s < kPiece ? slots - s : kPiece;
        for (int i = 0; i < n; ++i) {
            uint8_t *r = &piece[static_cast<size_t>(i) * kRec];
            memset(r, (s + i) & 0xFF, kRec);
            memcpy(r, "SVER_2", 7);
        }
        const size_t len = static_cast<size_t>(n) * kRec;
        if (write(fd, piece.data(), len) != static_cast<ssize_t>(len)) abort();
    }
    // On disk before any timing: else the first append's sync would write the whole ring.
    if (fsync(fd) != 0) abort();
    close(fd);
}

void BM_GrowthSequentialRead(benchmark::State &state) {
    const int slots = static_cast<int>(state.range(0));
    make_growth_ring(slots);
    std::vector<uint8_t> buf(1 << 16);
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        int fd = open(kGrowthRing, O_RDONLY);
        while (read(fd, buf.data(), buf.size()) > 0) {
        }
        close(fd);
        total += seconds_since(t0);
    }
    g_growth.time("sequential read (reference)", slots, total / static_cast<double>(state.iterations()));
}

// One walk of a full ring from its newest record to its oldest: the seconds it took (every
// slot must be read, else the figure would measure something else).
double walk_newest_first(const char *path, int slots) {
    static std::vector<uint8_t> rec(kRec);
    auto t0 = Clock::now();
    int h = Roller_Open(path, slots);
    Roller_Last(h);
    int n = 0;
    while (Roller_Read(h, rec.data(), kRec) == 0)
        ++n;
    Roller_Close(h);
    const double took = seconds_since(t0);
    if (n != slots) abort();
    return took;
}

void BM_GrowthWalkNewestFirst(benchmark::State &state) {
    const int slots = static_cast<int>(state.range(0));
    make_growth_ring(slots);
    double total = 0;
    for (auto _ : state)
        total += walk_newest_first(kGrowthRing, slots);
    g_growth.time("newest-first walk", slots, total / static_cast<double>(state.iterations()));
}

void BM_GrowthCrashSafeAppend(benchmark::State &state) {
    const int slots = static_cast<int>(state.range(0));
    make_growth_ring(slots);
    std::vector<uint8_t> rec(kRec, 0x44);
    int h = Roller_Open(kGrowthRing, slots);
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (Roller_Write(h, rec.data(), kRec) != 0) abort();
        total += seconds_since(t0);
    }
    Roller_Close(h);
    g_growth.time("crash-safe append to the full ring", slots, total / static_cast<double>(state.iterations()));
}

void BM_SequentialRead(benchmark::State &state) {
    make_journal();
    std::vector<uint8_t> buf(1 << 16);
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        int fd = open("F36V2.DAT", O_RDONLY);
        while (read(fd, buf.data(), buf.size()) > 0) {
        }
        close(fd);
        total += seconds_since(t0);
    }
    report(state, 0, total, true);
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond);

void BM_WalkNewestFirst(benchmark::State &state) {
    make_journal();
    double total = 0;
    for (auto _ : state)
        total += walk_newest_first("F36V2.DAT", kMax);
    report(state, 0, total, false);
}
BENCHMARK(BM_WalkNewestFirst)->Unit(benchmark::kMillisecond);

void BM_RawAppend(benchmark::State &state) {
    make_journal();
    std::vector<uint8_t> rec(kRec, 0x42);
    int fd = open("F36V2.DAT", O_RDWR);
    uint16_t count = kMax;
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        off_t slot = count % kMax;
        if (pwrite(fd, rec.data(), kRec, 2 + slot * kRec) != kRec) abort();
        ++count;
        uint8_t c[2];
        wr_le16(c, count);
        if (pwrite(fd, c, 2, 0) != 2 || fdatasync(fd) != 0) abort();
        total += seconds_since(t0);
    }
    close(fd);
    report(state, 1, total, true);
}
BENCHMARK(BM_RawAppend)->Unit(benchmark::kMicrosecond);

void BM_CrashSafeAppend(benchmark::State &state) {
    make_journal();
    std::vector<uint8_t> rec(kRec, 0x43);
    int h = Roller_Open("F36V2.DAT", kMax);
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (Roller_Write(h, rec.data(), kRec) != 0) abort();
        total += seconds_since(t0);
    }
    Roller_Close(h);
    report(state, 1, total, false);
}
BENCHMARK(BM_CrashSafeAppend)->Unit(benchmark::kMicrosecond);

void BM_CopyWithFsync(benchmark::State &state) {
    write_file("OLD.DAT", ring_image(kOldRec, "SVER_1"));
    std::vector<uint8_t> buf(1 << 16);
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        int in = open("OLD.DAT", O_RDONLY);
        int out = open("COPY.DAT", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ssize_t r;
        while ((r = read(in, buf.data(), buf.size())) > 0)
            if (write(out, buf.data(), static_cast<size_t>(r)) != r) abort();
        fsync(out);
        close(out);
        close(in);
        total += seconds_since(t0);
        unlink("COPY.DAT");
    }
    report(state, 2, total, true);
}
BENCHMARK(BM_CopyWithFsync)->Unit(benchmark::kMillisecond);

void BM_MigrateOldJournal(benchmark::State &state) {
    auto image = ring_image(kOldRec, "SVER_1");
    double total = 0;
    for (auto _ : state) {
        unlink("F36V2.DAT");
        write_file("F36.DAT", image);
        auto t0 = Clock::now();
        if (FileMng_BackwardCompatibility_TransactionInfo() != 0) abort();
        total += seconds_since(t0);
    }
    report(state, 2, total, false);
}
BENCHMARK(BM_MigrateOldJournal)->Unit(benchmark::kMillisecond);

// Growth, one size after the other (the ring is written once per size), after the rows above.
void register_growth() {
    for (int slots : kGrowthSlots) {
        benchmark::RegisterBenchmark("BM_GrowthSequentialRead", BM_GrowthSequentialRead)->Arg(slots)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_GrowthWalkNewestFirst", BM_GrowthWalkNewestFirst)->Arg(slots)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_GrowthCrashSafeAppend", BM_GrowthCrashSafeAppend)->Arg(slots)->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const bool smoke = smoke_run(argc, argv);
    // A working directory of its own under the test temporary folder.
    const char *base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : ".") + "/ring-bench.XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return 1;
    Roller_Init();
    g_growth.row("sequential read (reference)", -1);
    g_growth.row("newest-first walk", 1.2);
    g_growth.row("crash-safe append to the full ring", 0.5);
    register_growth();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) return 1;
    bool miss = false;
    for (int i = 0; i < 3; ++i) {
        if (g_ratio[i] <= 0) continue;  // not run (a filter)
        const bool ok = g_ratio[i] <= kTargets[i];
        miss = miss || !ok;
        printf("%-40s ratio %6.2f (target <= %.1f) %s\n", kPairs[i], g_ratio[i], kTargets[i], ok ? "ok" : "MISSED");
    }
    miss = !g_growth.print() || miss;
    if (miss && smoke) printf("ring_journal: target missed (not judged in a smoke run)\n");
    return miss && !smoke ? 1 : 0;
}
