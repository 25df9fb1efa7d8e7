// The battery monitor: battery level, power source, the voltage ring, warnings, the battery
// logs, the charge LED and the low-battery power-off.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "corehost/pm_service.h"
#include "corehost/power.h"
#include "corehost/services.h"
#include "platform_os/os_sysreq.h"
#include "syscore/logger.h"
#include "syscore/plat.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace corehost {

namespace {

// Watches the battery through sysfs and turns what it reads into a level, warning bits, log
// entries, the charge LED and, on a flat battery, a power-off. The battery thread runs
// battery_init once and then battery_round every two seconds; the round takes the level and the
// power source, keeps the voltage ring current and decides on the rest. Levels on many models rest
// on the ring's average, so whoever makes the ring stale forces a new set of samples. The atomics
// are shared with callers on other threads, while g_loop belongs to the loop alone and must be
// reset by battery_init before the first round.
constexpr const char *kTag = "batterymgr";
constexpr const char *kPs = "/sys/class/power_supply/";
constexpr const char *kLogDir = "/data/public/battery";
constexpr const char *kLogFile = "/data/public/battery/battery_power.log";
constexpr const char *kInfoLog = "/data/public/battery/battery_info.log";
constexpr int kRing = 30;

// Voltages in microvolts. A -1 in slot 0 marks the whole ring as stale, whatever the other slots
// hold, and makes the next average_voltage sample it anew.
std::atomic<int> g_ring[kRing];
std::atomic<int> g_ring_index{0};
std::atomic<int> g_warn_raised{0};   // bits raised once since start
// battery_warnings_changed compares and updates this and the deadline together under g_warn_lock,
// so two callers cannot both be told of the same change.
std::atomic<int> g_warn_answered{0};  // last answer of battery_warnings_changed
std::atomic<int64_t> g_warn_deadline{0};
std::atomic<int> g_stop{0};
std::atomic<int> g_low_count{0};
pthread_mutex_t g_warn_lock = PTHREAD_MUTEX_INITIALIZER;

// Thread-local loop state of the battery thread (one thread; tests drive it from theirs).
struct Loop {
    // Stays non-zero unless charge_start succeeded; the round makes its charge calls only when
    // this is 0.
    int start_result = -1;
    // Low four warning bits of the last check; while any is set the round's charge calls are held
    // back.
    int warn = 0;
    int64_t warn_timer = 0;
    // A value battery_level never returns, so the first round with an LED always writes it.
    int led_last = -100;
    int step = 1;
    int three_count = 0;
    int zero_count = 0;
    int printing = 0;
} g_loop;

// Monotonic seconds, so that setting the wall clock does not move the warning deadlines.
int64_t mono_s() {
    timespec ts{};
    plat_clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

std::string ps(const char *rel) { return std::string(kPs) + rel; }

bool ps_line(const char *rel, char *out, size_t n) { return read_first_line(ps(rel).c_str(), out, n); }

int ps_int(const char *rel) { return read_int_file(ps(rel).c_str()); }

bool ps_exists(const char *rel) { return dev_file_exists(ps(rel).c_str()); }

// Tells a missing property from a set one by the default; a property that literally holds
// "unknown" counts as missing.
bool prop_known(const char *name) {
    char v[PROP_VALUE_MAX];
    property_get(name, v, "unknown");
    return strcmp(v, "unknown") != 0;
}

void model(char *out, size_t n) {
    char v[PROP_VALUE_MAX];
    property_get("ro.fac.mach", v, "");
    snprintf(out, n, "%s", v);
}

int read_voltage() {
    int v = ps_int("battery/voltage_now");
    char m[PROP_VALUE_MAX];
    model(m, sizeof m);
    // On w205 models, readings up to 3640000 are raised by 100000 while pcd_status is above 0:
    // 3600000 becomes 3700000, but 3640001 stays as it is.
    if (strncmp(m, "w205", 4) == 0 && v <= 3640000 && read_int_file("/sys/posinfo/pcd_status") > 0)
        v += 100000;
    return v;
}

// Takes 30 readings back to back, so the average is usable at once instead of after 30 rounds.
void refill_ring() {
    for (int i = 0; i < kRing; ++i) g_ring[i] = read_voltage();
    g_ring_index = 0;
}

void time_text(char *out, size_t n, const char *fmt) {
    timespec ts{};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    time_t t = ts.tv_sec;
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(out, n, fmt, &tm);
}

void make_log_dir() {
    std::string d = term::map_path(kLogDir);
    std::string pub = term::map_path("/data/public");
    // The parent goes first because mkdir makes one level only. Results are ignored: an existing
    // directory is the normal case, and a real failure shows up when the log is opened.
    mkdir(pub.c_str(), 0755);
    mkdir(d.c_str(), 0755);
}

// Upper bounds in microvolts; the level is the index of the first bound the average does not
// exceed. For w205, 3650000 is above 3560000 and 3640000 but within 3700000, which gives level 2.
// The sixth column is not read.
const int kBands[5][6] = {
    // w205, v590, v592, R67, R67s thresholds
    {3560000, 3640000, 3700000, 3821000, 4200000, 0},
    {6860000, 7220000, 7520000, 7800000, 8510000, 0},
    {3550000, 3656000, 3732000, 3900000, 4200000, 0},
    {7000000, 7200000, 7400000, 7740000, 8510000, 0},
    {7000000, 7350000, 7450000, 7550000, 8510000, 0},
};

// The order of names must match the rows of kBands. Whole names are compared without regard to
// case; -1 sends battery_level to the calculation from the battery's own minimum and maximum.
int band_row(const char *m) {
    static const char *const names[] = {"w205", "v590", "v592", "R67", "R67s"};
    for (int i = 0; i < 5; ++i)
        if (strcasecmp(m, names[i]) == 0) return i;
    return -1;
}

}  // namespace

bool charge_hold();  // charge.cpp

// Answers 1 for the adapter, 4 for wpc, 2 for usb and 3 for none, the first match winning. An
// unreadable adapter file counts as adapter power, which also keeps exhausted_at from reporting a
// flat battery.
int power_source() {
    char c[8];
    if (!ps_line("adapter/online", c, sizeof c) || c[0] == '1') return 1;
    if (ps_line("wpc/online", c, sizeof c) && c[0] == '1') return 4;
    if (ps_line("usb/online", c, sizeof c) && c[0] == '1') return 2;
    return 3;
}

void mark_voltage_stale() { g_ring[0] = -1; }

int average_voltage() {
    if (g_ring[0].load() == -1) refill_ring();
    int64_t sum = 0;
    for (int i = 0; i < kRing; ++i) sum += g_ring[i].load();
    return static_cast<int>(sum / kRing);
}

// Answers 0 to 4 for the charge bands, 5 for charging, 6 for full or held, 7 for discharging,
// -1015 when the files are lacking and -1009 for an average above the maximum. The status word is
// decided first, so capacity and voltage count only for a status other than those three.
int battery_level() {
    char status[64];
    if (!ps_line("battery/status", status, sizeof status)) return -1015;
    char m[PROP_VALUE_MAX];
    model(m, sizeof m);
    if (strncmp(status, "Charging", 8) == 0) return 5;
    if (strncmp(status, "Full", 4) == 0) {
        // R83 may say "Full" early: up to a capacity of 94 it is still shown as charging.
        if (strcmp(m, "R83") == 0) return ps_int("battery/capacity") <= 94 ? 5 : 6;
        return 6;
    }
    if (strncmp(status, "Discharging", 11) == 0) return 7;
    if (prop_known("ro.fac.coulomb_counter") || strncasecmp(m, "w225", 4) == 0) {
        int c = ps_int("battery/capacity");
        // A hold turns levels 3 and 4 into 6 but leaves lower ones alone: capacity 40 gives 3, or
        // 6 when held, while 39 gives 2 either way.
        bool hold = charge_hold();
        if (c > 69) return hold ? 6 : 4;
        if (c >= 40) return hold ? 6 : 3;
        if (c >= 15) return 2;
        if (c >= 5) return 1;
        return 0;
    }
    if (!ps_exists("battery/voltage_now") || !ps_exists("battery/voltage_max") ||
        !ps_exists("battery/voltage_min"))
        return -1015;
    int a = average_voltage();
    int row = band_row(m);
    if (row >= 0) {
        for (int i = 0; i < 5; ++i)
            if (a <= kBands[row][i]) return i;
        return 4;
    }
    // Bands are shares of the span between minimum and maximum. With 3400000 and 4200000 the span
    // is 800000, so level 4 starts at 4136000, 3 at 4040000, 2 at 3912000 and 1 at 3720000.
    int64_t vmax = ps_int("battery/voltage_max"), vmin = ps_int("battery/voltage_min");
    int64_t d = vmax - vmin, A = a;
    if (A > vmax) return -1009;
    if (A >= vmin + 23 * d / 25) return 4;
    if (A >= vmin + 20 * d / 25) return 3;
    if (A >= vmin + 16 * d / 25) return 2;
    if (A >= vmin + 10 * d / 25) return 1;
    return 0;
}

// Prefers the driver's own percentage, else full charge over design charge, rounded down: 2900000
// of 5000000 gives 58. An answer of -1 means unknown, also for a design value of 0, which would
// otherwise divide by zero. The 100LL keeps the product from overflowing int.
int state_of_health() {
    if (ps_exists("battery/soh")) return ps_int("battery/soh");
    if (ps_exists("battery/charge_full") && ps_exists("battery/charge_full_design")) {
        int64_t design = ps_int("battery/charge_full_design");
        if (design == 0) return -1;
        return static_cast<int>(ps_int("battery/charge_full") * 100LL / design);
    }
    return -1;
}

void battery_log_append(const char *text, int long_form) {
    if (!charge_active()) return;
    make_log_dir();
    char t[64];
    // Only the long form ends its line, so short entries such as " excep:HVol,07d,14:05" run on
    // after one another until a long one closes the line.
    time_text(t, sizeof t, long_form ? "%Y.%m.%d %H:%M\n" : "%dd,%H:%M");
    int fd = term_open(kLogFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[512];
    int n = snprintf(line, sizeof line, " %s,%s", text, t);
    // snprintf returns the length the text would have had, so a cut line is written as the 511
    // bytes that line really holds.
    if (n > 0) (void)!write(fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    close(fd);
}

// Once the log reaches 1 MiB, keeps its last 512 KiB: a file of 1048576 bytes is copied from
// offset 524288. The copy is built in tmp.log and renamed over the log, so a failure on the way
// leaves the old log whole. The first entry kept may be cut in the middle.
void battery_log_trim() {
    std::string log = term::map_path(kLogFile);
    struct stat st;
    if (lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < (1 << 20)) return;
    char tmpname[256];
    snprintf(tmpname, sizeof tmpname, "%s/tmp.log", kLogDir);
    std::string tmp = term::map_path(tmpname);
    int in = open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return;
    // Removes a copy left by an interrupted trim; O_EXCL would refuse to open over it.
    unlink(tmp.c_str());
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return;
    }
    bool ok = lseek(in, st.st_size - 512 * 1024, SEEK_SET) >= 0;
    char buf[4096];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, static_cast<size_t>(n)) != n) ok = false;
    close(in);
    // A write error may surface only at close, so this too must stop the rename.
    if (close(out) != 0) ok = false;
    if (ok)
        rename(tmp.c_str(), log.c_str());
    else
        unlink(tmp.c_str());
}

namespace {

// Broadcasts on every call but logs each bit once per process: fetch_or returns the earlier bits,
// so only the call that first sets a bit writes the entry.
void raise_warning(int bit, const char *tag, int event) {
    if (pm_broadcast_event(event) != 0)
        __android_log_print(kLogInfo, kTag, "pm_broadcast_event(%d) fail\n", event);
    if (!(g_warn_raised.fetch_or(bit) & bit)) {
        char text[32];
        snprintf(text, sizeof text, "excep:%s", tag);
        battery_log_append(text, 0);
    }
}

}  // namespace

// Collects the warning bits, or -1015 when charging is not active (R67s is checked regardless).
// With report 0 it only computes; otherwise each bit found is also logged and broadcast.
int battery_warnings(int report) {
    char m[PROP_VALUE_MAX];
    model(m, sizeof m);
    if (!charge_active() && strcmp(m, "R67s") != 0) return -1015;
    int bits = 0;
    int limit = strcasecmp(m, "r67s") == 0 ? 8740000 : strcasecmp(m, "r67") == 0 ? 8520000 : 4370000;
    int avg = average_voltage();
    if (avg > limit) {
        bits |= 0x01;
        if (report) {
            __android_log_print(kLogInfo, kTag, "Warning! battery voltage average is %d", avg);
            raise_warning(0x01, "HVol", PM_MSG_BATTERY_ABNORMAL);
        }
    }
    char cs[32];
    if (read_first_line("/sys/posinfo/charger_status", cs, sizeof cs)) {
        int v = atoi(cs);
        static const struct {
            int bit;
            const char *text, *tag;
            int event;
        } tbl[] = {{0x02, "ABNORMAL BATTERY", "bat", 6},
                   {0x04, "ABNORMAL CHARGING IC", "IC", 6},
                   {0x08, "LOW VOLTAGE", "LVol", 7}};
        // Bit i of the charger status becomes bit i+1 of the answer, as 0x01 is taken by the
        // voltage: status 5 gives 0x02 and 0x08, together 0x0A.
        for (int i = 0; i < 3; ++i) {
            if (!(v & (1 << i))) continue;
            bits |= tbl[i].bit;
            if (report) {
                __android_log_print(kLogInfo, kTag, "Warning! BATTERY_CHARGER_STATUS:%s\n",
                                    tbl[i].text);
                raise_warning(tbl[i].bit, tbl[i].tag, tbl[i].event);
            }
        }
    }
    char cc[32];
    if (ps_line("battery/cycle_count", cc, sizeof cc) && atoi(cc) > 1000) {
        bits |= 0x10;
        if (report) {
            __android_log_print(kLogInfo, kTag, "Warning! cycle count is %s\n", cc);
            raise_warning(0x10, "CNT", PM_MSG_BATTERY_ABNORMAL);
        }
    }
    int soh = state_of_health();
    // 60 still warns and 61 does not; -1 is an unknown health and must not pass as a low one.
    if (soh != -1 && soh <= 60) {
        bits |= 0x20;
        if (report) {
            __android_log_print(kLogInfo, kTag, "Warning! Battery SOH is %d\n", soh);
            raise_warning(0x20, "SOH", PM_MSG_BATTERY_ABNORMAL);
        }
    }
    return bits;
}

// Answers the bits when they differ from the last answer or an hour has passed, else 0. A steady
// 0x10 is thus answered once, then 0 for 3600 seconds, then 0x10 again. A 0 can also mean that the
// warnings have just cleared.
int battery_warnings_changed() {
    int bits = battery_warnings(0);
    pthread_mutex_lock(&g_warn_lock);
    int64_t now = mono_s();
    int r = 0;
    if (bits != g_warn_answered.load() || now >= g_warn_deadline.load()) {
        g_warn_answered = bits;
        g_warn_deadline = now + 3600;
        r = bits;
    }
    pthread_mutex_unlock(&g_warn_lock);
    return r;
}

namespace {
int exhausted_at(int source, int level);
}

int battery_exhausted() { return exhausted_at(power_source(), battery_level()); }

namespace {

// Flat means no external power, level 0 and a model-specific last check. An unknown model or an
// unreadable file answers 0, so missing data never leads to a power-off.
int exhausted_at(int source, int level) {
    if (source != 3 || level != 0) return 0;
    char m[PROP_VALUE_MAX];
    property_get("ro.fac.mach", m, "unknown");
    if (strcmp(m, "unknown") == 0) return 0;
    if (prop_known("ro.fac.coulomb_counter") || strncasecmp(m, "W225", 4) == 0) {
        char c[16];
        return ps_line("battery/capacity", c, sizeof c) && strcmp(c, "0") == 0 ? 1 : 0;
    }
    int cut;
    if (strcmp(m, "w205") == 0 || strcmp(m, "v592") == 0)
        cut = 3450000;
    else if (strcmp(m, "v590") == 0)
        cut = 6450000;
    else if (strncasecmp(m, "r67", 3) == 0)
        cut = 6800000;
    else
        return 0;
    char v[32];
    // Uses the present raw reading, not the average and not the w205 correction of read_voltage.
    // For w205, 3450000 is flat and 3450001 is not.
    return ps_line("battery/voltage_now", v, sizeof v) && atoi(v) <= cut ? 1 : 0;
}

}  // namespace

namespace {

// Asks the PIN-entry daemon whether the terminal may power off for a flat battery: true for any
// answer but "no", and also when the daemon cannot be reached (an unreachable daemon would keep
// the terminal running until its battery dies with unsynced files).
bool shutdown_consent() {
    char a[128];
    int r = ped_exchange("shutdown", a, sizeof a);
    if (r < 0) return true;
    return strcmp(a, "no") != 0;
}

// Tells the other services first, then darkens the screen and disables input, then saves data and
// powers off.
void low_battery_poweroff() {
    prop_add_one("persist.sys.batterylow.offcnt");
    BinderState *bs = binder_start(1);
    // A missing binder, an unknown service or a failed call only skips that one notice; the
    // shutdown goes on.
    auto call = [](BinderState *b, const char *name, uint32_t code, bool word) {
        if (!b) return;
        uint32_t h = svcmgr_lookup(b, 0, name);
        if (!h) return;
        alignas(8) char data[64];
        BinderIo msg, reply;
        bio_init(&msg, data, sizeof data, 4);
        if (word) bio_put_uint32(&msg, 2);
        if (binder_call(b, &msg, &reply, h, code) != 0) {
            fprintf(stderr, "%s: binder_call failed\n", name);
            return;
        }
        binder_done(b, &msg, &reply);
    };
    call(bs, "ipservices.cbinder", 5, true);
    call(bs, "dhmservice.cbinder", 8, false);
    call(bs, "blackbox.cbinder", 9, false);
    if (bs) binder_stop(bs);
    write_int_file(kLcdBrightness, 0);
    write_int_file("/dev/keypad_disable", 1);
    write_int_file("/dev/tp_disable", 1);
    char kb[PROP_VALUE_MAX];
    if (property_get("persist.sys.key.backlight", kb, "0") > 0 && atoi(kb) != 0)
        write_int_file(kKeypadBacklight, 1);
    c_db_flush();
    battery_log_append("\nshutdown: battery run out, uid: 0", 1);
    // Must follow the database flush and the log entry, so that both reach storage before the
    // power goes.
    OsSysSync();
    // When the request is refused this returns, and the next round tries again while the battery
    // still reads flat.
    if (OsSysPowerOff() == 0) OsSysAwaitPowerOff();
}

// The last flag written ('\0' before the first): a flag that already holds the value is not
// rewritten on every round.
char g_flag_last = 0;

// Compares and writes one character only, so values must differ in their first one.
void write_flag(const char *v) {
    if (g_flag_last == v[0]) return;
    g_flag_last = v[0];
    int fd = term_open("/tmp/poweroff_flag", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       0644);
    if (fd < 0) return;
    (void)!write(fd, v, 1);
    close(fd);
}

}  // namespace

int low_battery_count() { return g_low_count.load(); }

void battery_init() {
    g_loop = Loop{};
    g_flag_last = 0;
    g_low_count = 0;
    g_ring[0] = -1;
    g_ring_index = 0;
    g_loop.start_result = charge_start();
    int w = battery_warnings(1);
    // A negative answer counts as no warning. The mask drops cycle count and health, which are
    // reported but do not hold back charging: 0x30 becomes 0 and 0x12 becomes 0x02.
    g_loop.warn = w < 0 ? 0 : (w & 0xF);
    g_loop.warn_timer = mono_s() + 300;
    g_warn_deadline = mono_s() + 3600;
}

void battery_round() {
    Loop &L = g_loop;
    int level = battery_level();
    int source = power_source();
    // Step 1: low-battery check and voltage sampling.
    char pr[16];
    // A running print clears the low-battery count and suspends both ring sampling and the warning
    // check.
    L.printing = read_first_line("/dev/printer_status", pr, sizeof pr) && atoi(pr) != 0 ? 1 : 0;
    if (L.printing || exhausted_at(source, level) == 0) {
        g_low_count = 0;
        write_flag("0");
    } else if (++g_low_count >= 6) {
        // Reached at the sixth flat round in a row, about ten seconds after the first. The count
        // is not reset after a "no", so consent is asked again each round.
        write_flag("1");
        if (shutdown_consent()) low_battery_poweroff();
    }
    char status[64];
    bool have = level != -1015 && ps_line("battery/status", status, sizeof status) &&
                ps_exists("battery/voltage_now");
    if (have && strncmp(status, "Charging", 8) != 0 && strncmp(status, "Full", 4) != 0 &&
        strncmp(status, "Discharging", 11) != 0) {
        if (g_ring[0].load() == -1) {
            refill_ring();
        } else if (!L.printing) {
            // Overwrites the oldest sample; the index goes from 29 back to 0.
            int i = g_ring_index.load();
            g_ring[i] = read_voltage();
            g_ring_index = (i + 1) % kRing;
        }
    } else {
        // Charging, full, discharging or unreadable: the samples are dropped so that they do not
        // mix with those taken after the state changes.
        g_ring_index = 0;
        g_ring[0] = -1;
    }
    if (L.warn == 0 && L.start_result == 0) {
        charge_recheck();
        charge_periodic();
    }
    // Step 2: charge LED.
    level = battery_level();
    const char *led = "/sys/devices/platform/misc/charge_led/power";
    if (dev_file_exists(led) && level != L.led_last) {
        // Off for levels 6 and 7 and on for the rest, error codes included; written only on a
        // change.
        write_text_file(led, level == 6 || level == 7 ? "0" : "1");
        L.led_last = level;
    }
    // Step 3: every sixth round on to step 4 (every round while level-0 readings are counted).
    bool go4 = L.zero_count > 0 || ++L.three_count % 6 == 0;
    if (go4 && !L.printing) {
        if (level != 0)
            L.zero_count = 0;
        else
            ++L.zero_count;
        if (mono_s() >= L.warn_timer) {
            int w = battery_warnings(1);
            L.warn = w < 0 ? 0 : (w & 0xF);
            if (L.warn != 0) charge_adapter_input(1);
            L.warn_timer = mono_s() + 300;
        }
    }
    // Tested a second time because the check above may just have set or cleared warn.
    if (L.warn == 0 && L.start_result == 0) {
        charge_recheck();
        charge_periodic();
    }
}

namespace {
// The stop flag is looked at between rounds, so ending can take a round plus the two-second sleep.
// Nothing clears it again: a thread started after a stop initialises and ends without a round.
void *battery_thread(void *) {
    battery_init();
    while (!g_stop.load()) {
        battery_round();
        plat_sleep_ns(2000000000LL);
    }
    return nullptr;
}
}  // namespace

// Without a readable battery no thread is started. The thread is detached, so charge_thread_stop
// can only signal it and does not wait for its end.
void battery_thread_start() {
    if (battery_level() == -1015) return;
    pthread_t t;
    if (pthread_create(&t, nullptr, battery_thread, nullptr) == 0) pthread_detach(t);
}

void charge_thread_stop() {
    g_stop = 1;
    charge_reset();
}

}  // namespace corehost
