// Charge control for batteries with a coulomb counter, and the charge history kept in SQLite
// (loaded at run time from "/lib/libsqlite3.so").
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "corehost/power.h"
#include "corehost/services.h"
#include "syscore/logger.h"
#include "syscore/plat.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace corehost {

namespace {

// Decides when the battery may charge and keeps a history of the power source to choose between
// two sets of thresholds. charge_start must succeed first: it fills g_c, picks the model's row and
// opens the database. charge_periodic then samples the source, stores samples in batches,
// re-evaluates the mode and runs c_charge_control, which writes the sysfs switches. g_db_mu guards
// these passes over g_c, while the atomics let status be read without the lock. charge_reset
// closes the database and ends the activity.
constexpr const char *kTag = "battery_charge";
constexpr const char *kDbDir = "/data/sys_data";
constexpr const char *kDbName = "chargemgr.db";
constexpr const char *kEnable = "/sys/class/power_supply/battery/charge_enable";
constexpr const char *kCurLimit = "/sys/class/power_supply/adapter/charge_cur_limit";
constexpr const char *kInputEnable = "/sys/class/power_supply/adapter/input_enable";
constexpr int kMaxSamples = 512;

// One temperature band: it applies up to and including temp. Charging stops at upper percent and
// resumes at lower. A limit of -1 leaves the current limit alone.
struct Thr {
    int temp, upper, lower, limit;
};
const Thr kP[] = {{45, 100, 85, -1}};
const Thr kQ[] = {{45, 80, 65, -1}};
const Thr kS[] = {{15, 100, 85, 512}, {45, 100, 85, 960}};
const Thr kT[] = {{15, 80, 65, 512}, {45, 80, 65, 960}};
const Thr kU[] = {{15, 100, 85, 500}, {45, 100, 85, 1200}};
const Thr kV[] = {{15, 80, 65, 500}, {45, 80, 65, 1200}};

struct Table {
    const Thr *rows;
    int n;
};
// Charge parameters of one model. The first matching row wins, so rows with a condition must stand
// before the unconditional row of the same model. When low and high are both 0 the temperature
// checks are off.
struct Row {
    const char *model;
    int cond;  // 0 none, 1 board id number <= 5, 2 charge_cur_limit exists
    int low, high;
    // m1 serves mode 1 and m2 serves mode 2, whose thresholds are lower.
    Table m1, m2;
    int hours;
};
const Row kRows[] = {
    {"w185", 1, 0, 0, {kP, 1}, {kQ, 1}, 5}, {"w185", 2, 0, 45, {kS, 2}, {kT, 2}, 5},
    {"w185", 0, 0, 45, {kP, 1}, {kQ, 1}, 5}, {"w190", 0, 0, 0, {kP, 1}, {kQ, 1}, 5},
    {"r67", 0, 0, 45, {kS, 2}, {kT, 2}, 5},  {"r45", 2, 0, 45, {kU, 2}, {kV, 2}, 5},
};

struct Sample {
    char time[33];
    int32_t power;
};

using open_fn = int (*)(const char *, sqlite3 **);
using exec_fn = int (*)(sqlite3 *, const char *, int (*)(void *, int, char **, char **), void *,
                        char **);
using get_table_fn = int (*)(sqlite3 *, const char *, char ***, int *, int *, char **);
using free_table_fn = void (*)(char **);
using errmsg_fn = const char *(*)(sqlite3 *);
using free_fn = void (*)(void *);
using close_fn = int (*)(sqlite3 *);
using vfs_find_fn = sqlite3_vfs *(*)(const char *);
using vfs_register_fn = int (*)(sqlite3_vfs *, int);
using vfs_unregister_fn = int (*)(sqlite3_vfs *);

// Must stay plain data, because charge_start clears it with memset.
struct Ctx {
    char model[16], board[32], counter[9], fulltype[PROP_VALUE_MAX];
    int mode;
    int low, high, temp;
    int upper, lower, limit;
    int wait_cap, hours, min_samples;
    int64_t t_sample, t_flush, t_prune, t_pslog;  // deadlines (monotonic seconds)
    Sample samples[kMaxSamples];
    int nsamples;
    sqlite3 *db;
    open_fn s_open;
    exec_fn s_exec;
    get_table_fn s_get_table;
    free_table_fn s_free_table;
    errmsg_fn s_errmsg;
    free_fn s_free;
    close_fn s_close;
    bool db_open;
    int last_ps;
    bool over_temp;
    int full_count;
    int row;
    // The last value written to the adapter input switch, or -1 before the first write.
    int input_last;
};

Ctx g_c;
std::atomic<bool> g_active{false};
// Set once the battery counts as full; charging then stays off until the capacity has fallen to
// the lower threshold.
std::atomic<bool> g_hold{false};
// Copies of the g_c values for charge_info, which reads them without holding the lock.
std::atomic<int> g_mode{0}, g_upper{0}, g_lower{0};
// Keeps the sample flush of the power-off paths and the periodic pass apart.
std::mutex g_db_mu;

int64_t mono_s() {
    timespec ts{};
    plat_clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

int capacity() { return read_int_file("/sys/class/power_supply/battery/capacity"); }

bool status_begins(const char *what) {
    char s[64];
    return read_first_line("/sys/class/power_supply/battery/status", s, sizeof s) &&
           strncmp(s, what, strlen(what)) == 0;
}

// Gives the property's value when it is a whole number from 45 to 100, else -1. "80" gives 80,
// while "80%" is refused because of the trailing character.
int full_capacity_override() {
    char v[PROP_VALUE_MAX];
    if (property_get("rt.sys.full.capacity", v, nullptr) <= 0) return -1;
    char *end;
    long n = strtol(v, &end, 10);
    if (*end || n < 45 || n > 100) return -1;
    return static_cast<int>(n);
}

// Returns the index of the first row whose model matches, ignoring case, and whose condition
// holds, or -1.
int choose_row() {
    for (int i = 0; i < static_cast<int>(sizeof kRows / sizeof kRows[0]); ++i) {
        const Row &r = kRows[i];
        if (strcasecmp(r.model, g_c.model) != 0) continue;
        if (r.cond == 1) {
            // The board number starts at the seventh character, so a shorter id cannot match. A
            // number of 5 passes and 6 does not.
            if (strlen(g_c.board) < 7 || atoi(g_c.board + 6) > 5) continue;
        } else if (r.cond == 2) {
            if (!dev_file_exists(kCurLimit)) continue;
        }
        return i;
    }
    return -1;
}

// Recomputes the thresholds from the current row, mode, temperature and override. Without a
// matching row the earlier values stay. The caller holds g_db_mu.
void thresholds_refresh() {
    int i = choose_row();
    if (i < 0) return;
    g_c.row = i;
    const Row &r = kRows[i];
    g_c.low = r.low;
    g_c.high = r.high;
    g_c.temp = r.low == 0 && r.high == 0 ? 0 : read_int_file("/sys/class/power_supply/battery/temp");
    const Table &t = g_c.mode == 2 ? r.m2 : r.m1;
    // The last band is the fallback for temperatures above every band. With kS, 10 selects the
    // limit 512, 20 selects 960, and 50 matches no band and also gets 960.
    const Thr *sel = &t.rows[t.n - 1];
    for (int k = 0; k < t.n; ++k)
        if (t.rows[k].temp >= g_c.temp) {
            sel = &t.rows[k];
            break;
        }
    g_c.upper = sel->upper;
    g_c.lower = sel->lower;
    g_c.limit = sel->limit;
    int o = full_capacity_override();
    // An override replaces both thresholds but not the current limit: 80 gives upper 80 and lower
    // 75.
    if (o > 0) {
        g_c.upper = o;
        g_c.lower = o - 5;
    }
    g_upper = g_c.upper;
    g_lower = g_c.lower;
}

// Writes each switch only when its present value differs, so repeated passes cause no needless
// writes.
void enable_charging() {
    char v[16];
    if (!read_first_line(kEnable, v, sizeof v) || strcmp(v, "1") != 0) write_text_file(kEnable, "1");
    if (dev_file_exists(kCurLimit) && g_c.limit != -1 && read_int_file(kCurLimit) != g_c.limit)
        write_int_file(kCurLimit, g_c.limit);
}

void stop_charging(const char *reason) {
    char v[16];
    if (!read_first_line(kEnable, v, sizeof v) || strcmp(v, "0") != 0) write_text_file(kEnable, "0");
    // Any reason other than a full battery drops the hold. Once that reason has passed, a battery
    // below upper charges at once instead of first having to fall to lower.
    if (strcmp(reason, "RECHARGE MECHANISM") != 0) g_hold = false;
    // Truncation leaves only the latest reason in the file.
    int fd = term_open("/tmp/why_not_charging", O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       0644);
    if (fd >= 0) {
        (void)!write(fd, reason, strlen(reason));
        close(fd);
    }
}

void log_sql_error(const char *fn, int ret, char *err) {
    __android_log_print(kLogInfo, kTag, "<%s> sqlite3_exec ret:%d, %s\n", fn, ret,
                        err ? err : "");
    // The message was allocated by SQLite and must go back through its own free function; callers
    // must not use err afterwards.
    if (err && g_c.s_free) g_c.s_free(err);
}

int db_exec(const char *fn, const char *sql) {
    char *err = nullptr;
    int r = g_c.s_exec(g_c.db, sql, nullptr, nullptr, &err);
    if (r != 0) log_sql_error(fn, r, err);
    return r;
}

// Removes rows seven or more days old, and rows stamped later than now, which a clock set back
// would leave behind. On the 10th, rows from the 3rd and earlier go. The stamps are local time,
// hence 'localtime' on both sides. The vacuum then shrinks the file.
int c_db_del_days() {
    char sql[256];
    snprintf(sql, sizeof sql,
             "delete from sys where date(ymdhms) <= date('now','-%d day','localtime') \t\tor "
             "ymdhms > datetime('now','localtime');vacuum;",
             7);
    return db_exec("c_db_del_days", sql);
}

std::string db_path() {
    char p[128];
    snprintf(p, sizeof p, "%s/%s", kDbDir, kDbName);
    return term::map_path(p);
}

int c_db_init() {
    std::string dir = term::map_path(kDbDir);
    // The results are ignored because the folders normally exist already; a folder that is really
    // missing shows up as a failed open.
    mkdir(term::map_path("/data").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    int r = g_c.s_open(db_path().c_str(), &g_c.db);
    if (r != 0) {
        __android_log_print(kLogInfo, kTag, "sqlite3_open ret:%d, msg:%s\n", r,
                            g_c.db ? g_c.s_errmsg(g_c.db) : "");
        // SQLite can hand back a handle even when the open fails, and that handle must still be
        // closed.
        if (g_c.db) g_c.s_close(g_c.db);
        g_c.db = nullptr;
        return -1;
    }
    char *err = nullptr;
    r = g_c.s_exec(g_c.db, "create table if not exists sys(ymdhms text,power int);", nullptr,
                   nullptr, &err);
    if (r != 0) {
        log_sql_error("c_db_init", r, err);
        g_c.s_close(g_c.db);
        g_c.db = nullptr;
        return -1;
    }
    return 0;
}

// Counts stored samples, over all kept days, whose hour of day falls in the next g_c.hours hours.
// With 5 hours at 10 o'clock, a is 11 and b is 16, so hours 11 to 15 count. At 21 o'clock a is 22
// and b is 03; the window crosses midnight, so the other branch takes every hour not between 03
// and 21. Two-digit hours compare correctly as text. On failure *count is not set.
int c_db_query_power(const char *op, int *count) {
    char a[96], b[96], sql[1024];
    snprintf(a, sizeof a, "strftime('%%H','now','localtime','+%d hour')", 1);
    snprintf(b, sizeof b, "strftime('%%H','now','localtime','+%d hour')", g_c.hours + 1);
    snprintf(sql, sizeof sql,
             "select count(*) from sys where power %s 3 and ( case when %s < %s then "
             "strftime('%%H', ymdhms) between \t%s and "
             "strftime('%%H','now','localtime','+%d hour')   else strftime('%%H', ymdhms) not "
             "between %s and strftime('%%H','now','localtime')   end );",
             op, a, b, a, g_c.hours, b);
    // The result array begins with the column names, so with one column res[cols] is the first
    // data cell, the count.
    char **res = nullptr;
    int rows = 0, cols = 0;
    char *err = nullptr;
    int r = g_c.s_get_table(g_c.db, sql, &res, &rows, &cols, &err);
    if (r != 0) {
        log_sql_error("c_db_query_power", r, err);
        return -1;
    }
    *count = rows >= 1 && cols >= 1 && res[cols] ? atoi(res[cols]) : 0;
    g_c.s_free_table(res);
    return 0;
}

// Predicts the mode from the same hours on earlier days: p0 counts samples with source 3, p1 all
// others. Mode 2 needs a majority of the others; a tie or too few samples gives mode 1. Below
// wait_cap, or when a query fails, the present mode stays.
int c_db_check_mode() {
    int mode = g_c.mode;
    if (capacity() < g_c.wait_cap) return mode;
    int p0 = 0, p1 = 0;
    if (c_db_query_power("=", &p0) != 0 || c_db_query_power("!=", &p1) != 0) return mode;
    if (p0 + p1 < g_c.min_samples)
        mode = 1;
    else
        mode = p1 > p0 ? 2 : 1;
    __android_log_print(kLogInfo, kTag, "<%s> p0:%d, p1:%d, tmode= %d\n", "c_db_check_mode", p0,
                        p1, mode);
    return mode;
}

// Writes the buffered samples; the caller holds g_db_mu. The buffer is emptied even when an insert
// fails, so the samples not yet written are dropped rather than tried again.
void flush_locked() {
    if (!g_active.load() || !g_c.db_open) return;
    for (int i = 0; i < g_c.nsamples; ++i) {
        char sql[128];
        snprintf(sql, sizeof sql, "insert into sys(ymdhms,power)values('%s',%d);",
                 g_c.samples[i].time, g_c.samples[i].power);
        if (db_exec("c_db_flush", sql) != 0) break;
    }
    g_c.nsamples = 0;
}

// The terminal's wall clock as SQLite's "now".
sqlite3_vfs g_vfs;
// Also serves as the mark that the clock VFS is registered.
sqlite3_vfs *g_base_vfs = nullptr;

int vfs_time64(sqlite3_vfs *, sqlite3_int64 *out) {
    timespec ts{};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    *out = static_cast<sqlite3_int64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 +
           210866760000000LL;  // the Julian day number of 1970-01-01, in milliseconds
    return 0;
}

// The same clock in days, as the older SQLite interface wants it: 1970-01-01 gives 2440587.5.
int vfs_time(sqlite3_vfs *v, double *out) {
    sqlite3_int64 ms;
    vfs_time64(v, &ms);
    *out = static_cast<double>(ms) / 86400000.0;
    return 0;
}

// Registers a copy of the default VFS in which only the clock is replaced, so file access works as
// before. This must precede the database open, which takes whatever VFS is the default at that
// moment.
void register_clock_vfs(void *lib) {
    if (g_base_vfs) return;
    auto find = reinterpret_cast<vfs_find_fn>(dlsym(lib, "sqlite3_vfs_find"));
    auto reg = reinterpret_cast<vfs_register_fn>(dlsym(lib, "sqlite3_vfs_register"));
    if (!find || !reg) return;
    sqlite3_vfs *base = find(nullptr);
    if (!base) return;
    g_base_vfs = base;
    g_vfs = *base;
    g_vfs.zName = "termclock";
    g_vfs.xCurrentTime = vfs_time;
    // From version 2 on SQLite prefers the 64-bit call, so replacing xCurrentTime alone would
    // leave the base clock in use.
    if (g_vfs.iVersion >= 2) g_vfs.xCurrentTimeInt64 = vfs_time64;
    // The 1 makes this VFS the default, so sqlite3_open picks it up without naming it.
    reg(&g_vfs, 1);
}

void *lib = nullptr;

// Lets the library go (the stop request): the clock VFS leaves it first.
void unload_sqlite() {
    if (!lib) return;
    auto unreg = reinterpret_cast<vfs_unregister_fn>(dlsym(lib, "sqlite3_vfs_unregister"));
    if (g_base_vfs && unreg) unreg(&g_vfs);
    // Cleared so that the next load registers afresh; the function pointers copied into g_vfs
    // belong to the library being closed.
    g_base_vfs = nullptr;
    dlclose(lib);
    lib = nullptr;
}

// Loads the library once and looks up its functions on each call. It succeeds only when all seven
// are found, so code running with an open database need not check them.
bool load_sqlite() {
    if (!lib) {
        std::string p = term::map_path("/lib/libsqlite3.so");
        // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
        lib = p.empty() ? nullptr : dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char *e = dlerror();
            __android_log_print(kLogInfo, kTag, "Can not load libsqlite3.so, err=%s\n",
                                e ? e : "");
            return false;
        }
    }
    g_c.s_open = reinterpret_cast<open_fn>(dlsym(lib, "sqlite3_open"));
    g_c.s_exec = reinterpret_cast<exec_fn>(dlsym(lib, "sqlite3_exec"));
    g_c.s_get_table = reinterpret_cast<get_table_fn>(dlsym(lib, "sqlite3_get_table"));
    g_c.s_free_table = reinterpret_cast<free_table_fn>(dlsym(lib, "sqlite3_free_table"));
    g_c.s_errmsg = reinterpret_cast<errmsg_fn>(dlsym(lib, "sqlite3_errmsg"));
    g_c.s_free = reinterpret_cast<free_fn>(dlsym(lib, "sqlite3_free"));
    g_c.s_close = reinterpret_cast<close_fn>(dlsym(lib, "sqlite3_close"));
    if (!g_c.s_open || !g_c.s_exec || !g_c.s_get_table || !g_c.s_free_table || !g_c.s_errmsg ||
        !g_c.s_free || !g_c.s_close) {
        __android_log_print(kLogInfo, kTag, "dlsym error\n");
        g_c.s_free = nullptr;
        return false;
    }
    register_clock_vfs(lib);
    return true;
}

void log_power_source(int src) {
    char cap[16] = "";
    read_first_line("/sys/class/power_supply/battery/capacity", cap, sizeof cap);
    char text[64];
    // Sources 1 and 4 share a label, so a change between them still adds a line, but with the same
    // A1 text.
    if (src == 1 || src == 4)
        snprintf(text, sizeof text, " A1,%s%%", cap);
    else if (src == 2)
        snprintf(text, sizeof text, " A2,%s%%", cap);
    else
        snprintf(text, sizeof text, "B,%s%%", cap);
    battery_log_append(text, 0);
}

void startup_lines() {
    std::string s = charger_boot() ? "\ncharger" : "\nstart";
    char v[256];
    if (read_first_line("/sys/class/power_supply/battery/model_name", v, sizeof v))
        s += std::string(", SN:") + v;
    if (read_first_line("/sys/class/power_supply/battery/cycle_count", v, sizeof v))
        s += std::string(", cycle:") + v;
    if (read_first_line("/sys/devices/platform/soc/2100000.aips-bus/21a0000.i2c/i2c-0/0-0063/"
                        "power_supply/battery/battery_info",
                        v, sizeof v))
        s += std::string(", batinfo:") + v;
    int soh = state_of_health();
    if (soh != -1) {
        char t[32];
        snprintf(t, sizeof t, ", SOH=%d", soh);
        s += t;
    }
    battery_log_append(s.c_str(), 1);
    int src = power_source();
    log_power_source(src);
    // Remembered so that charge_periodic logs only a later change.
    g_c.last_ps = src;
    char id[128];
    if (read_first_line("/sys/class/power_supply/battery/battery_id", id, sizeof id)) {
        std::string log = term::map_path("/data/public/battery/battery_info.log");
        std::string last;
        if (FILE *f = fopen(log.c_str(), "r")) {
            char line[512];
            // Reads to the end because the last id in the log is the one to compare with.
            while (fgets(line, sizeof line, f)) {
                const char *p = strstr(line, "id=");
                if (!p) continue;
                last = p + 3;
                last = last.substr(0, last.find_first_of("\r\n"));
            }
            fclose(f);
        }
        // A line is added only when the battery id differs from the last one logged, so the log
        // records battery changes rather than starts.
        if (last != id) {
            int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          0644);
            if (fd >= 0) {
                timespec ts{};
                plat_clock_gettime(CLOCK_REALTIME, &ts);
                time_t t = ts.tv_sec;
                struct tm tm;
                localtime_r(&t, &tm);
                char tt[32];
                strftime(tt, sizeof tt, "%Y-%m-%d %H:%M", &tm);
                char line[256];
                // This fits: 16 characters of time, 5 of ", id=", at most 127 of id and the
                // newline make 149, so n never exceeds the buffer.
                int n = snprintf(line, sizeof line, "%s, id=%s\n", tt, id);
                if (n > 0) (void)!write(fd, line, static_cast<size_t>(n));
                close(fd);
            }
        }
    }
}

// One control pass: temperature first, then the test for a full battery, then the switches
// according to the hold. Returns -2 when temperature stopped charging, else 0. The caller holds
// g_db_mu.
int c_charge_control() {
    thresholds_refresh();
    int cap = capacity();
    if (g_c.low != 0 || g_c.high != 0) {
        if (g_c.temp < g_c.low) {
            stop_charging("LOW TEMPERATURE");
            if (cap <= g_c.upper) charge_adapter_input(1);
            return -2;
        }
        if (g_c.temp > g_c.high) {
            stop_charging("HIGH TEMPERATURE");
            if (cap <= g_c.upper) charge_adapter_input(1);
            if (strcmp(g_c.model, "R45") == 0) g_c.over_temp = true;
            return -2;
        }
        // Gives the high limit some slack. With high at 45, 46 stops charging, 44 still keeps it
        // stopped, and 43 clears the flag.
        if (g_c.over_temp) {
            if (g_c.temp >= g_c.high - 1) {
                stop_charging("HIGH TEMPERATURE");
                return -2;
            }
            __android_log_print(kLogInfo, kTag, "battery temperature is %d\n", g_c.temp);
            g_c.over_temp = false;
        }
    }
    if (!g_hold.load() && cap >= g_c.upper) {
        bool full = false;
        // Below 100 the percentage alone decides. At 100 the battery may still be taking charge,
        // so the kind of counter selects a further test: the status text, the current, or a count
        // of passes reaching seven.
        if (g_c.upper != 100) {
            full = true;
        } else if (strncmp(g_c.counter, "06", 2) == 0 || strcmp(g_c.fulltype, "1") == 0) {
            full = status_begins("Full");
        } else if (strncmp(g_c.counter, "05", 2) == 0) {
            full = read_int_file("/sys/class/power_supply/battery/current_now") <= 100;
        } else if (++g_c.full_count >= 7) {
            full = true;
        }
        if (full) {
            g_c.full_count = 0;
            __android_log_print(kLogInfo, kTag,
                                "<%s> The battery is full, waiting to be recharged.\n",
                                "c_charge_control");
            // The reason given on the next line is the one that leaves the hold in place.
            g_hold = true;
            stop_charging("RECHARGE MECHANISM");
        }
    }
    // With upper 80 and lower 65: reaching 80 sets the hold. Above 80 the adapter input goes off,
    // from 66 to 80 it is on with charging still off, and at 65 charging resumes and the hold
    // ends.
    if (!g_hold.load()) {
        enable_charging();
    } else if (cap > g_c.upper) {
        // A nonzero result also means that the input was already off or has no switch, so charging
        // is then stopped directly.
        if (charge_adapter_input(0) != 0) stop_charging("RECHARGE MECHANISM");
    } else if (cap > g_c.lower) {
        charge_adapter_input(1);
    } else {
        charge_adapter_input(1);
        enable_charging();
        g_hold = false;
    }
    return 0;
}

}  // namespace

bool charge_hold() { return g_hold.load(); }
bool charge_active() { return g_active.load(); }

// Returns 0 only when a new value was written; an unchanged value, a missing switch or a failed
// write gives -1. A failed write leaves input_last as it was, so the next call tries again.
int charge_adapter_input(int on) {
    if (!dev_file_exists(kInputEnable)) return -1;
    if (g_c.input_last == on) return -1;
    if (write_int_file(kInputEnable, on) != 0) return -1;
    g_c.input_last = on;
    return 0;
}

// Sets up the state and runs a first control pass. Returns -1, without becoming active, when there
// is no coulomb counter or no row for the model.
int charge_start() {
    std::lock_guard<std::mutex> g(g_db_mu);
    char v[PROP_VALUE_MAX];
    property_get("ro.fac.coulomb_counter", v, "unknown");
    if (strcmp(v, "unknown") == 0) {
        __android_log_print(kLogInfo, kTag, "<%s> There is no coulomb counter\n", "charge_start");
        return -1;
    }
    memset(&g_c, 0, sizeof g_c);
    // The cleared value 0 would read as "already off" and suppress a first write of 0.
    g_c.input_last = -1;
    snprintf(g_c.counter, sizeof g_c.counter, "%.8s", v);
    property_get("ro.fac.mach", v, "unknown");
    snprintf(g_c.model, sizeof g_c.model, "%.15s", v);
    property_get("ro.fac.boardid", v, "");
    snprintf(g_c.board, sizeof g_c.board, "%.31s", v);
    property_get("ro.fulltype", g_c.fulltype, "0");
    // Set before the history is consulted, because c_db_check_mode may return the present mode
    // unchanged.
    g_c.mode = 1;
    g_c.row = choose_row();
    if (g_c.row < 0) {
        __android_log_print(kLogInfo, kTag, "<%s> Lack of charge parameters\n", "charge_start");
        return -1;
    }
    property_get("persist.sys.bms.db", v, "0");
    if (strcmp(v, "1") == 0) {
        // Changed from "1" so that the database is deleted once and not at every start. The
        // deletion must come before c_db_init opens the file.
        property_set("persist.sys.bms.db", "2");
        unlink(db_path().c_str());
    }
    property_get("persist.sys.battery.type", v, "0");
    // A type of 1 or 2 fixes the mode; the database is then never opened and no samples are kept.
    if (v[0] == '1' || v[0] == '2') {
        g_c.mode = v[0] - '0';
    } else if (load_sqlite() && c_db_init() == 0) {
        c_db_del_days();
        // For rows whose mode 2 lower threshold is 65 this gives 55.
        g_c.wait_cap = kRows[g_c.row].m2.rows[0].lower - 10;
        g_c.hours = kRows[g_c.row].hours;
        // Five hours give 5130 samples. At one sample every 10 seconds the window yields 1800 a
        // day, so nearly three full days are needed.
        g_c.min_samples = 1026 * g_c.hours;
        g_c.mode = c_db_check_mode();
        g_c.nsamples = 0;
        g_c.db_open = true;
        __android_log_print(kLogInfo, kTag, "waite_cap:%d, predicted_hours:%d, save_data_min:%d\n",
                            g_c.wait_cap, g_c.hours, g_c.min_samples);
    }
    g_mode = g_c.mode;
    snprintf(v, sizeof v, "%d", g_c.mode);
    property_set("rt.sys.charge.mode", v);
    __android_log_print(kLogInfo, kTag, "i:%d, curmode:%d\n", g_c.row, g_c.mode);
    charge_adapter_input(1);
    if (!status_begins("Discharging")) c_charge_control();
    int64_t now = mono_s();
    g_c.t_sample = now + 10;
    g_c.t_flush = now + 1800;
    g_c.t_prune = now + 86400;
    g_c.t_pslog = now + 60;
    g_active = true;
    battery_log_trim();
    startup_lines();
    return 0;
}

// May be called at any rate: it returns -1 until 10 seconds have passed since the last full pass,
// or while charge control is not active.
int charge_periodic() {
    std::lock_guard<std::mutex> g(g_db_mu);
    int64_t now = mono_s();
    if (!g_active.load() || now < g_c.t_sample) return -1;
    g_c.t_sample = now + 10;
    int src = power_source();
    // While an override is set, sampling, flushing, mode checks and pruning all pause.
    if (full_capacity_override() < 0 && g_c.db_open) {
        // A flush comes every 1800 seconds, about 180 samples, so 512 leaves ample room; samples
        // beyond that are dropped.
        if (g_c.nsamples < kMaxSamples) {
            timespec ts{};
            plat_clock_gettime(CLOCK_REALTIME, &ts);
            time_t t = ts.tv_sec;
            struct tm tm;
            localtime_r(&t, &tm);
            Sample &s = g_c.samples[g_c.nsamples++];
            strftime(s.time, sizeof s.time, "%Y-%m-%d %H:%M:%S", &tm);
            s.power = src;
        }
        if (now >= g_c.t_flush) {
            g_c.t_flush = now + 1800;
            // Flushed before the mode check so that the queries see the newest samples.
            flush_locked();
            g_c.mode = c_db_check_mode();
        }
        if (now >= g_c.t_prune) {
            g_c.t_prune = now + 86400;
            int r = c_db_del_days();
            // A failed prune reopens the database. If that fails too, the history stops, but
            // charge control goes on in the last mode.
            if (r != 0) {
                g_c.s_close(g_c.db);
                g_c.db = nullptr;
                if (c_db_init() != 0) g_c.db_open = false;
            }
            __android_log_print(kLogInfo, kTag, "selftest done(%d)\n", r);
        }
    }
    g_mode = g_c.mode;
    char v[16];
    snprintf(v, sizeof v, "%d", g_c.mode);
    property_set("rt.sys.charge.mode", v);
    if (src != 3) {
        if (status_begins("Discharging") && strcmp(g_c.model, "R45") == 0)
            stop_charging("ABSENT BATTERY");
        else
            c_charge_control();
    }
    if (now >= g_c.t_pslog) {
        g_c.t_pslog = now + 60;
        // Compared once a minute, so a change that reverts in between is not logged.
        if (src != g_c.last_ps) {
            log_power_source(src);
            g_c.last_ps = src;
        }
    }
    return 0;
}

// Ends the hold early while the source is 3, so charging is already enabled when another source
// returns, even if the capacity is still above lower.
void charge_recheck() {
    if (!g_active.load() || !g_hold.load() || power_source() != 3) return;
    std::lock_guard<std::mutex> g(g_db_mu);
    g_hold = false;
    charge_adapter_input(1);
    enable_charging();
}

// Returns -1015 and leaves the outputs alone when charge control is not active.
int charge_info(int *mode, int *cap, int *upper, int *lower) {
    if (!g_active.load()) return -1015;
    *mode = g_mode.load();
    *cap = capacity();
    {
        std::lock_guard<std::mutex> g(g_db_mu);
        // Refreshed here so that a changed override or temperature shows without waiting for the
        // next pass.
        thresholds_refresh();
    }
    *upper = g_upper.load();
    *lower = g_lower.load();
    return 0;
}

void c_db_flush() {
    std::lock_guard<std::mutex> g(g_db_mu);
    flush_locked();
}

int charge_sample_count() {
    std::lock_guard<std::mutex> g(g_db_mu);
    return g_c.nsamples;
}

// The database must be closed before the library is unloaded, since the close function lives in
// it. Samples still buffered are not written, so c_db_flush has to come first to keep them.
void charge_reset() {
    std::lock_guard<std::mutex> g(g_db_mu);
    if (g_c.db && g_c.s_close) g_c.s_close(g_c.db);
    g_c.db = nullptr;
    g_c.db_open = false;
    unload_sqlite();
    g_active = false;
    g_hold = false;
}

}  // namespace corehost
