// The journal look-ups of the reprint, the register's report requests and the transaction report
// over a full journal (2,000 x 4,476 bytes, warm in the page cache), each against one sequential
// read(2) pass over the same F36V2.DAT in 64 KiB pieces measured in the same run ("ratio"; target
// at most 3 for each look-up: an index or a single pass, not a walk per record or per day):
//   - the reprint of an RRN that no record carries (one scan, then "Not Found");
//   - the pick list of a kind with fewer than 20 records (one scan);
//   - the register's by-date request over 6 days, its pages counted in place of the link's
//     sending;
//   - the transaction report over the whole journal: the builder, then the walk of its list into
//     the totals per kind (the receipt lines are not printed here).
// The terminal is simulated, its clock running fast so that the boxes' timed waits pass at once;
// its screen calls are round trips to the simulator's hub, which the flows' figures include.
// A look at an empty key queue takes 10 ms of real time on the terminal as here (the UI
// library's key check sleeps before it answers "no key"): the by-date request looks once for
// ESC as it starts reading, and the reprint's "Not Found" box waits on the keys. So that the
// figures with a target measure the look-ups, a key is waiting when each starts (Enter, which
// closes the box; a digit, which the request's ESC look reads and drops); the same two flows
// with an empty key queue are shown too (no target).
// The walk alone (the ring read newest first with an RRN test per record) is measured too: the
// journal scan that each look-up makes (no target). The verdicts follow the table; a miss exits
// non-zero, except in the smoke run ("--benchmark_min_time=...").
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
#include "core/roller.h"
#include "ecr/ssp1126.h"
#include "ftk/testkit.h"
#include "mcore/appstate.h"
#include "mcore/language.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "print/reportbuilder.h"
#include "qel/qel.h"
#include "reports/billreport.h"
#include "reports/registerreport.h"
#include "reports/reprint.h"
#include "sim/client.h"
#include "simtest/models.h"
#include "simtest/terminal.h"

namespace {

constexpr int kMax = ROLLER_JOURNAL_MAX;
constexpr int kRec = TRN_RECORD_SIZE;
constexpr int kBills = 10;  // the kind with fewer than 20 records, at every journal size
double g_read = 0;
int g_pages = 0, g_items = 0;
int g_records = 0;  // records in the journal as last written
simtest::Terminal *g_term = nullptr;

// Growth: journals of 125, 500 and 2,000 records (1x, 4x and 16x; the journal ring holds at
// most 2,000), each look-up at most in proportion to the records read (slope <= 1.2).
constexpr int kGrowthRecords[] = {kMax / 16, kMax / 4, kMax};
Growth g_growth;

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// `records` purchases over 2025-03-07..12 (Solar Hijri 1403/12/17..22), ten bills among them.
void make_journal(int records) {
    if (g_records == records) return;
    g_records = records;
    std::vector<uint8_t> f(2 + static_cast<size_t>(records) * kRec);
    wr_le16(f.data(), records);
    for (int s = 0; s < records; ++s) {
        TransactionRecord r;
        memset(&r, 0, sizeof r);
        memcpy(r.f.hdr.tag, "SVER_2", 7);
        strcpy(r.f.procCode, s % (records / kBills) == 7 ? "400000" : "000000");
        snprintf(r.f.amount, sizeof r.f.amount, "%d", 1000 + s);
        strcpy(r.f.f6Amount, r.f.amount);
        strcpy(r.f.settledAmount, r.f.amount);
        snprintf(r.f.stan, sizeof r.f.stan, "%06u", static_cast<unsigned>(s) % 1000000u);
        snprintf(r.f.rrn, sizeof r.f.rrn, "%012d", s);
        strcpy(r.f.pan, "6037991234567890");
        const int day = 7 + s * 6 / records;
        wr_le32(r.f.dateNumber, static_cast<uint32_t>(250300 + day));
        const uint8_t dt[6] = {0x25, 0x03, bcd(day), bcd((s * 7) % 24), bcd((s * 13) % 60), 0};
        memcpy(r.f.dateTime, dt, 6);
        memcpy(&f[2 + static_cast<size_t>(s) * kRec], &r, kRec);
    }
    int fd = open(ROLLER_JOURNAL_NAME, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, f.data(), f.size()) != static_cast<ssize_t>(f.size())) abort();
    close(fd);
}

// The key queue emptied, then (code > 0) that key pressed on the keypad and waiting in the UI
// library's queue (not read yet).
void key_waiting(int code) {
    QelClearKey();
    if (code <= 0) return;
    const int lib = vqKeypad_mapToPosKey(static_cast<uint8_t>(code));
    g_term->ctl("key down " + std::to_string(lib));
    g_term->ctl("key up " + std::to_string(lib));
    for (int i = 0; QelHasKey() != 1; ++i)
        if (i == 500) abort();  // 5 s
}

// The look-ups with a target, in the order they run, and their ratios.
constexpr double kTarget = 3;
const char *const kLookups[] = {"reprint of an unknown RRN", "pick list of a few bills", "register by date, six days",
                                "transaction report totals"};
double g_ratio[4];

// The ratio of one benchmark; lookup: its index in kLookups, or -1 for none.
void report(benchmark::State &state, double total, int lookup = -1) {
    if (g_read <= 0) return;
    const double r = total / static_cast<double>(state.iterations()) / g_read;
    state.counters["ratio"] = r;
    if (lookup >= 0) g_ratio[lookup] = r;
}

void BM_SequentialRead(benchmark::State &state) {
    make_journal(kMax);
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

// The walk the look-ups share: every record of the ring read newest first through the ring
// layer, with the reprint's RRN test on each (no screen, no key look): one journal scan.
void BM_JournalWalkNewestFirst(benchmark::State &state) {
    make_journal(kMax);
    double total = 0;
    static TransactionRecord rec;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
        Roller_Last(h);
        int n = 0, hits = 0;
        while (Roller_Read(h, &rec, sizeof rec) == 0) {
            ++n;
            hits += strncmp(rec.f.rrn, "999999999999", sizeof rec.f.rrn) == 0;
        }
        Roller_Close(h);
        total += seconds_since(t0);
        if (n != kMax || hits != 0) abort();
    }
    report(state, total);
}
BENCHMARK(BM_JournalWalkNewestFirst)->Unit(benchmark::kMillisecond);

// The reprint's search by a typed RRN that no record carries; `key`: Enter waits for the "Not
// Found" box.
double reprint_unknown_rrn(benchmark::State &state, bool key) {
    double total = 0;
    char rrn[] = "999999999999";
    for (auto _ : state) {
        fnPrintAgain_ResetParameters();
        fnPrintAgain_GetActionType(3);  // purchases
        key_waiting(key ? 13 : 0);
        auto t0 = Clock::now();
        fnPrintAgain_GetTrnInfoByStr_Callback(rrn);
        total += seconds_since(t0);
        if (PrintAgaian_Status_TrnFound) abort();
    }
    return total / static_cast<double>(state.iterations());
}

void BM_ReprintUnknownRrn(benchmark::State &state) {
    make_journal(kMax);
    report(state, reprint_unknown_rrn(state, true) * static_cast<double>(state.iterations()), 0);
}
BENCHMARK(BM_ReprintUnknownRrn)->Unit(benchmark::kMillisecond);

void BM_ReprintUnknownRrnEmptyKeyQueue(benchmark::State &state) {
    make_journal(kMax);
    report(state, reprint_unknown_rrn(state, false) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ReprintUnknownRrnEmptyKeyQueue)->Unit(benchmark::kMillisecond);

double pick_list(benchmark::State &state) {
    double total = 0;
    for (auto _ : state) {
        fnPrintAgain_ResetParameters();
        fnPrintAgain_GetActionType(2);  // bills
        auto t0 = Clock::now();
        fnPrintAgain_GetTrnInfoByList();
        total += seconds_since(t0);
        if (_traceNumList[0].count != kBills) abort();
    }
    fnTraceNumList_Reset();
    return total / static_cast<double>(state.iterations());
}

void BM_PickListOfAFewBills(benchmark::State &state) {
    make_journal(kMax);
    report(state, pick_list(state) * static_cast<double>(state.iterations()), 1);
}
BENCHMARK(BM_PickListOfAFewBills)->Unit(benchmark::kMillisecond);

int count_pages(const TransactionRecord *, int count, int) {
    ++g_pages;
    g_items += count;
    return 0;
}

// The register's by-date request over the six days; `key`: a digit waits for its ESC look.
double register_by_date(benchmark::State &state, bool key) {
    RegisterReport_SendItems = count_pages;
    double total = 0;
    for (auto _ : state) {
        g_pages = g_items = 0;
        key_waiting(key ? '5' : 0);
        auto t0 = Clock::now();
        const int r = SSP1126GetReport_ByDate("0", "1403/12/17", "1403/12/22");
        total += seconds_since(t0);
        if (r != 1 || g_items != g_records - kBills) abort();
    }
    RegisterReport_SendItems = SSP1126_GetReportItems;
    return total / static_cast<double>(state.iterations());
}

void BM_RegisterByDateSixDays(benchmark::State &state) {
    make_journal(kMax);
    report(state, register_by_date(state, true) * static_cast<double>(state.iterations()), 2);
}
BENCHMARK(BM_RegisterByDateSixDays)->Unit(benchmark::kMillisecond);

void BM_RegisterByDateSixDaysEmptyKeyQueue(benchmark::State &state) {
    make_journal(kMax);
    report(state, register_by_date(state, false) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RegisterByDateSixDaysEmptyKeyQueue)->Unit(benchmark::kMillisecond);

double report_totals(benchmark::State &state) {
    From_Date = 250301;
    To_Date = 250331;
    ReportFilters = 0;
    i_reportBuilder_SelectedAccountIndex = -1;
    ReportPresenter = 15;
    FormName = 12;  // totals only: no screen
    double total = 0;
    static TransactionRecord rec;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (FnReportBuilder(1) != 0 || TxnCount != g_records) abort();
        memset(s_TrnReportTotals, 0, sizeof s_TrnReportTotals);
        for (int i = 0; i < REPORT_TOTAL_CATEGORIES; ++i) s_TrnReportTotals[i].category = static_cast<uint8_t>(i);
        for (ReportNode *n = HeadOfReportList; n; n = n->next) {
            FnToTransaction(n, &rec);
            fnBillReport_FillTrnReport(&rec, &s_TrnReportTotals[fnBillReport_GetIndex(&rec)]);
        }
        FnReleaseReport();
        total += seconds_since(t0);
        if (s_TrnReportTotals[0].count != g_records - kBills) abort();
    }
    return total / static_cast<double>(state.iterations());
}

void BM_TransactionReportTotals(benchmark::State &state) {
    make_journal(kMax);
    report(state, report_totals(state) * static_cast<double>(state.iterations()), 3);
}
BENCHMARK(BM_TransactionReportTotals)->Unit(benchmark::kMillisecond);

// Growth: each look-up over journals of 1x, 4x and 16x the records, one size after the other.
void growth(benchmark::State &state, const char *row, double (*run)(benchmark::State &)) {
    const int records = static_cast<int>(state.range(0));
    make_journal(records);
    g_growth.time(row, records, run(state));
}
double reprint_with_key(benchmark::State &state) { return reprint_unknown_rrn(state, true); }
double by_date_with_key(benchmark::State &state) { return register_by_date(state, true); }

const struct {
    const char *name, *row;
    double (*run)(benchmark::State &);
} kGrowthRows[] = {
    {"BM_GrowthReprintUnknownRrn", "reprint of an unknown RRN", reprint_with_key},
    {"BM_GrowthPickListOfAFewBills", "pick list of a few bills", pick_list},
    {"BM_GrowthRegisterByDateSixDays", "register by date, six days", by_date_with_key},
    {"BM_GrowthTransactionReportTotals", "transaction report totals", report_totals},
};

void register_growth() {
    for (int records : kGrowthRecords)
        for (const auto &g : kGrowthRows) {
            g_growth.row(g.row, 1.2);
            benchmark::RegisterBenchmark(g.name, [g](benchmark::State &s) { growth(s, g.row, g.run); })
                ->Arg(records)
                ->Unit(benchmark::kMillisecond);
        }
}

}  // namespace

int main(int argc, char **argv) {
    const bool smoke = smoke_run(argc, argv);
    simtest::Terminal term;
    term.use_here();
    if (!sim::shm()) {
        fprintf(stderr, "bench: no hub\n");
        return 1;
    }
    if (!simtest::apply_model(term, "v480")) return 1;
    ftktest::install_fonts(term);
    if (VqDisplayInit() != 0) return 1;
    // The data files in a folder of the terminal's own.
    const std::string dir = term.root() + "/work";
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0 || chdir(dir.c_str()) != 0) return 1;
    term.ctl("time set 2025-03-12T10:30:00");
    term.ctl("time rate 1000000");  // the boxes' waits pass at once
    _TerminalLanguage = 0;          // Solar Hijri dates
    Roller_Init();
    g_term = &term;
    make_journal(kMax);
    register_growth();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The display's screen font and the UI library's thread go with the run (LeakSanitizer).
    if (sg_font) QelDestroyFont(sg_font);
    sg_font = nullptr;
    QelClose();
    bool miss = false;
    for (int i = 0; i < 4; ++i) {
        if (g_ratio[i] <= 0) continue;  // not run (a filter)
        const bool ok = g_ratio[i] <= kTarget;
        miss = miss || !ok;
        printf("%-30s ratio %6.2f (target <= %.0f) %s\n", kLookups[i], g_ratio[i], kTarget, ok ? "ok" : "MISSED");
    }
    miss = !g_growth.print() || miss;
    if (miss && smoke) printf("report_lookups: target missed (not judged in a smoke run)\n");
    return miss && !smoke ? 1 : 0;
}
