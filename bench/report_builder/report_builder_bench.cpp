// The transaction report builder, print only, over a full journal (2,000 x 4,476 bytes), against
// the newest-first walk of the same file with Roller_Read alone in the same run. Each builder
// run reports its "ratio" to that reference:
//   - records over 30 dates (target <= 3);
//   - every record on one date, the sort's worst case (target <= 10).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/le.h"
#include "core/roller.h"
#include "mcore/trnrecord.h"
#include "print/reportbuilder.h"

namespace {

constexpr int kMax = ROLLER_JOURNAL_MAX;
constexpr int kRec = TRN_RECORD_SIZE;

double g_ref;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// A full journal of purchases, charges and bills over `dates` days of March 2025.
void make_journal(int dates) {
    static const char *codes[] = {"000000", "300000", "400000", "800000", "370000"};
    std::vector<uint8_t> f(2 + static_cast<size_t>(kMax) * kRec);
    wr_le16(f.data(), kMax);
    for (int s = 0; s < kMax; ++s) {
        TransactionRecord r;
        memset(&r, 0, sizeof r);
        memcpy(r.f.hdr.tag, "SVER_2", 7);
        strcpy(r.f.procCode, codes[s % 5]);
        snprintf(r.f.amount, sizeof r.f.amount, "%d", 1000 + s);
        strcpy(r.f.f6Amount, r.f.amount);
        strcpy(r.f.settledAmount, r.f.amount);
        snprintf(r.f.stan, sizeof r.f.stan, "%06d", s);
        strcpy(r.f.rrn, "000000123456");
        const int day = 1 + s * dates / kMax;
        wr_le32(r.f.dateNumber, static_cast<uint32_t>(250300 + day));
        const uint8_t dt[6] = {0x25, 0x03, bcd(day), bcd((s * 7) % 24), bcd((s * 13) % 60), 0};
        memcpy(r.f.dateTime, dt, 6);
        memcpy(&f[2 + static_cast<size_t>(s) * kRec], &r, kRec);
    }
    int fd = open("F36V2.DAT", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, f.data(), f.size()) != static_cast<ssize_t>(f.size())) abort();
    close(fd);
}

void BM_WalkNewestFirst(benchmark::State &state) {
    make_journal(30);
    std::vector<uint8_t> rec(kRec);
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        int h = Roller_Open("F36V2.DAT", kMax);
        Roller_Last(h);
        int n = 0;
        while (Roller_Read(h, rec.data(), kRec) == 0) ++n;
        Roller_Close(h);
        total += seconds_since(t0);
        if (n != kMax) abort();
    }
    g_ref = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WalkNewestFirst)->Unit(benchmark::kMillisecond);

void builder(benchmark::State &state, int dates) {
    make_journal(dates);
    From_Date = 250301;
    To_Date = 250331;
    ReportFilters = 0;
    i_reportBuilder_SelectedAccountIndex = -1;
    ReportPresenter = 15;
    FormName = 12;  // totals only: no screen
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (FnReportBuilder(1) != 0 || TxnCount != kMax) abort();
        total += seconds_since(t0);
        FnReleaseReport();
    }
    if (g_ref > 0) state.counters["ratio"] = total / static_cast<double>(state.iterations()) / g_ref;
}

void BM_BuilderThirtyDates(benchmark::State &state) { builder(state, 30); }
BENCHMARK(BM_BuilderThirtyDates)->Unit(benchmark::kMillisecond);

void BM_BuilderOneDate(benchmark::State &state) { builder(state, 1); }
BENCHMARK(BM_BuilderOneDate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // A working directory of its own under the test temporary folder.
    const char *base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : ".") + "/report-bench.XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return 1;
    Roller_Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + dir + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
