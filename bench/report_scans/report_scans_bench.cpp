// The report scans of a full journal against plain file access measured in the same run. Each
// scan reports its "ratio" to one sequential read(2) pass over the same F36V2.DAT (2,000 x 4,476
// bytes) in 64 KiB pieces (target <= 3 each):
//   - the journal selection and totals of a day on which every record is selected (two accounts,
//     the per-account list filled);
//   - the shift accumulation over 50 shifts and two accounts (per-shift blocks, per-account lists).
// The receipt lines are not printed here: the scans are what the reports add to the walk.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/filemng.h"
#include "core/roller.h"
#include "mcore/appstate.h"
#include "reports/journal.h"
#include "reports/shift.h"

namespace {

constexpr int kMax = 2000;
double g_read = 0;

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void put(TransactionRecord &r, size_t at, const char *text) { memcpy(r.raw + at, text, strlen(text)); }

void make_journal() {
    static bool done = false;
    if (done) return;
    done = true;
    int h = Roller_Open(ROLLER_JOURNAL_NAME, kMax);
    Roller_SetBulk(h);
    TransactionRecord r;
    for (int i = 0; i < kMax; ++i) {
        memset(&r, 0, sizeof r);
        put(r, 0, "SVER_2");
        put(r, 61, "000000");
        put(r, 68, i % 2 ? "999999999999" : "1250000");
        put(r, 81, i % 2 ? "999999999990" : "1250000");
        put(r, 94, i % 2 ? "999999999999" : "1249000");
        put(r, 2178, "6037991234567890");
        put(r, 2218, i % 2 ? "102-680-208179" : "0100-3242-1");
        const int day = 250312;
        r.raw[2252] = day & 0xFF;
        r.raw[2253] = (day >> 8) & 0xFF;
        r.raw[2254] = (day >> 16) & 0xFF;
        snprintf(reinterpret_cast<char *>(r.raw + 2264), 4, "%d", 1 + i % 50);
        Roller_Write(h, &r, sizeof r);
    }
    Roller_Close(h);
}

void report(benchmark::State &state, double total) {
    if (g_read > 0) state.counters["ratio"] = total / static_cast<double>(state.iterations()) / g_read;
}

void BM_SequentialRead(benchmark::State &state) {
    make_journal();
    std::vector<uint8_t> buf(1 << 16);
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        int fd = open(ROLLER_JOURNAL_NAME, O_RDONLY);
        while (read(fd, buf.data(), buf.size()) > 0) {
        }
        close(fd);
        total += seconds_since(t0);
    }
    g_read = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond);

void BM_JournalOfADay(benchmark::State &state) {
    make_journal();
    double total = 0;
    static TransactionRecord rec;
    for (auto _ : state) {
        auto t0 = Clock::now();
        s_iTrnType = 3;
        s_ucFilterType = 0;
        s_iDate = 250312;
        i_journal_SelectedAccountIndex = -1;
        fnJournalReport_SetJournalParameter();
        s_iTotalReportPerAccRecCount = 10;
        s_pstTotalReportPerAcc = static_cast<TotalReportPerAcc *>(calloc(10, sizeof(TotalReportPerAcc)));
        TransactionTotals t;
        memset(&t, 0, sizeof t);
        int count = 0;
        int h = Roller_Open(ROLLER_JOURNAL_NAME, kMax);
        Roller_Last(h);
        while (Roller_Read(h, &rec, sizeof rec) == 0) fnJournalReport_ProcessTrnInfo(&rec, &t, &count);
        Roller_Close(h);
        free(s_pstTotalReportPerAcc);
        s_pstTotalReportPerAcc = nullptr;
        total += seconds_since(t0);
        if (count != kMax) abort();
    }
    report(state, total);
}
BENCHMARK(BM_JournalOfADay)->Unit(benchmark::kMillisecond);

void BM_ShiftTotals(benchmark::State &state) {
    make_journal();
    double total = 0;
    static TransactionRecord rec;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::map<int, std::vector<TransactionTotals>> slots;
        std::map<int, std::pair<TotalReportPerAcc *, int>> accounts;
        int h = Roller_Open(ROLLER_JOURNAL_NAME, kMax);
        Roller_Last(h);
        while (Roller_Read(h, &rec, sizeof rec) == 0) {
            int n = Shift_RecordNumber(&rec);
            auto &b = slots[n];
            if (b.empty()) b.assign(SHIFT_CATEGORIES, TransactionTotals{});
            Shift_AddRecord(&rec, b.data());
            auto &a = accounts[n];
            commonFn_FillPurchaseTotalReportPerAccount(&rec, &a.first, &a.second);
        }
        Roller_Close(h);
        for (auto &a : accounts) free(a.second.first);
        total += seconds_since(t0);
        if (slots.size() != 50) abort();
    }
    report(state, total);
}
BENCHMARK(BM_ShiftTotals)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // A working directory of its own under the test temporary folder.
    const char *base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : ".") + "/report-bench.XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return 1;
    Roller_Init();
    _PosAuth.bytes[270] = '1';
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + dir + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
