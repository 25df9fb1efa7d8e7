// The hub's own facilities: clock, battery and power, the power manager's requests and broadcasts,
// the screen back light, the event log and the call log.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

std::string word(const Request &r, size_t i) {
    return i < r.words.size() ? r.words[i] : "";
}

std::string caller(const Request &r) {
    return "pid=" + std::to_string(r.pid) + " prog=" + (r.prog.empty() ? "?" : r.prog);
}

// ---- clock -------------------------------------------------------------------------------

std::string rate_text(int64_t milli) {
    std::ostringstream o;
    o << static_cast<double>(milli) / 1000.0;
    return o.str();
}

Reply clock_verb(Hub &h, const Request &r) {
    std::string sub = word(r, 1);
    HubShm &s = h.shm();
    if (sub.empty() || sub == "get") {
        return Reply::text(format_iso_time(h.wall_ns() / 1000000000LL) + "\n");
    }
    if (sub == "set") {
        auto t = parse_iso_time(word(r, 2));
        if (!t) return Reply::error("time set wants YYYY-MM-DDTHH:MM:SS");
        int64_t target = *t * 1000000000LL;
        h.update_clock(
            [&](int64_t &sim, int64_t &, int64_t &wmm, int64_t &) { wmm = target - sim; });
        h.record("time set " + word(r, 2) + " by " + caller(r));
        return Reply::text(format_iso_time(*t) + "\n");
    }
    if (sub == "rate") {
        std::string v = word(r, 2);
        char *end = nullptr;
        double rate = strtod(v.c_str(), &end);
        if (v.empty() || *end || !std::isfinite(rate) || rate < 0 || rate > 1e7)
            return Reply::error("time rate wants a factor from 0 to 10000000");
        int64_t milli = static_cast<int64_t>(std::llround(rate * 1000));
        h.update_clock([&](int64_t &, int64_t &rm, int64_t &, int64_t &) { rm = milli; });
        return Reply::text("rate " + rate_text(milli) + "\n");
    }
    if (sub == "freeze" || sub == "real") {
        int64_t milli = sub == "freeze" ? 0 : 1000;
        h.update_clock([&](int64_t &, int64_t &rm, int64_t &, int64_t &) { rm = milli; });
        return Reply::text("rate " + rate_text(milli) + "\n");
    }
    if (sub == "step") {
        auto d = parse_duration(word(r, 2));
        if (!d) return Reply::error("time step wants a duration such as 500ms, 5s, 2m, 1h");
        h.update_clock([&](int64_t &sim, int64_t &, int64_t &, int64_t &) { sim += *d; });
        return Reply::text(format_iso_time(h.wall_ns() / 1000000000LL) + "\n");
    }
    if (sub == "mono") return Reply::text(std::to_string(h.mono_ns() / 1000000) + "\n");
    if (sub == "boot") {
        return Reply::text(std::to_string((h.mono_ns() - s.boot_sim_ns.load()) / 1000000) + "\n");
    }
    return Reply::error("time: get | set ISO | rate R | freeze | real | step DUR | mono | boot");
}

std::string clock_status(Hub &h) {
    return "time " + format_iso_time(h.wall_ns() / 1000000000LL) + "\nrate " +
           rate_text(h.shm().rate_milli.load()) + "\n";
}

void init_clock(Hub &h) {
    h.add_verb("time",
               "time [get|set YYYY-MM-DDTHH:MM:SS|rate R|freeze|real|step DUR|mono|boot] - the "
               "simulated clock",
               clock_verb);
    h.add_status(clock_status);
}

// ---- battery, power and the power manager ---------------------------------------------------

struct PowerState {
    std::map<std::string, int> refuse_count;  // "reboot"/"poweroff" -> how many to refuse
    std::map<std::string, int> refuse_code;
    int reboots = 0, poweroffs = 0;
    bool sleep_allowed = false, saver_allowed = false, powerkey_allowed = true;
    int sleeping = 0;
    int brightness = -1;
    int backlight_kb = -1;
};
PowerState g_power;

// The power-supply files that the platform's readers open.
void write_power_supply(Hub &h) {
    namespace fs = std::filesystem;
    int level = h.shm().battery.load();
    std::string base = h.path("/sys/class/power_supply");
    std::error_code ec;
    for (const char *d : {"adapter", "wpc", "usb", "battery"})
        fs::create_directories(base + "/" + d, ec);
    bool external = level == 5 || level == 6 || level == 7 || level == 9;
    std::ofstream(base + "/adapter/online") << (external ? 1 : 0) << "\n";
    std::ofstream(base + "/wpc/online") << 0 << "\n";
    std::ofstream(base + "/usb/online") << 0 << "\n";
    const long vmin = 3400000, vmax = 4200000;
    long vnow = level <= 4 ? vmin + level * (vmax - vmin) / 4 : vmax;
    std::string status = level <= 4   ? "Discharging"
                         : level == 5 ? "Charging"
                         : level == 6 ? "Full"
                                      : "Not charging";
    if (level == 7) {
        fs::remove(base + "/battery/status", ec);
    } else {
        std::ofstream(base + "/battery/status") << status << "\n";
    }
    std::ofstream(base + "/battery/voltage_now") << vnow << "\n";
    std::ofstream(base + "/battery/voltage_max") << vmax << "\n";
    std::ofstream(base + "/battery/voltage_min") << vmin << "\n";
}

Reply battery_verb(Hub &h, const Request &r) {
    std::string sub = word(r, 1);
    if (sub.empty() || sub == "get")
        return Reply::text(std::to_string(h.shm().battery.load()) + "\n");
    if (sub == "fault") {  // a failed or unknown read, as a faulty gauge gives
        auto f = parse_int(word(r, 2), -100000, 100000);
        if (!f) return Reply::error("battery fault N");
        h.shm().battery.store(static_cast<int32_t>(*f));
        h.record("battery fault " + std::to_string(*f));
        return Reply::text(std::to_string(*f) + "\n");
    }
    std::string v = sub == "set" ? word(r, 2) : sub;
    auto n = parse_int(v, 0, 9);
    if (!n || *n == 8) {
        return Reply::error(
            "battery wants 0-4 (empty..full), 5 charging, 6 charged, 7 no battery, "
            "9 direct charge");
    }
    h.shm().battery.store(static_cast<int32_t>(*n));
    write_power_supply(h);
    h.record("battery " + std::to_string(*n));
    return Reply::text(std::to_string(*n) + "\n");
}

// "power reboot|poweroff" comes from a program's OsReboot/OsPowerOff; the rest from simctl.
Reply power_verb(Hub &h, const Request &r) {
    std::string sub = word(r, 1);
    if (sub == "reboot" || sub == "poweroff") {
        int &left = g_power.refuse_count[sub];
        if (left > 0) {
            --left;
            int code = g_power.refuse_code.count(sub) ? g_power.refuse_code[sub] : -1005;
            h.record(sub + " refused (" + std::to_string(code) + ") " + caller(r));
            return Reply::text(std::to_string(code) + "\n");
        }
        if (sub == "reboot") {
            ++g_power.reboots;
            h.update_clock([](int64_t &sim, int64_t &, int64_t &, int64_t &boot) { boot = sim; });
        } else {
            ++g_power.poweroffs;
        }
        h.record(sub + " accepted " + caller(r));
        return Reply::text("0\n");
    }
    if (sub == "refuse") {
        std::string what = word(r, 2);
        auto count = parse_int(word(r, 3), 0, 1000000);
        if ((what != "reboot" && what != "poweroff") || !count)
            return Reply::error("power refuse reboot|poweroff COUNT [CODE]");
        g_power.refuse_count[what] = static_cast<int>(*count);
        if (r.words.size() > 4) {
            auto code = parse_int(word(r, 4), -100000, -1);
            if (!code) return Reply::error("the refusal code must be negative");
            g_power.refuse_code[what] = static_cast<int>(*code);
        }
        return Reply::text("ok\n");
    }
    if (sub.empty() || sub == "state") {
        return Reply::text("reboots " + std::to_string(g_power.reboots) + "\npoweroffs " +
                           std::to_string(g_power.poweroffs) + "\n");
    }
    return Reply::error("power: state | refuse reboot|poweroff COUNT [CODE]");
}

Reply pm_verb(Hub &h, const Request &r) {
    std::string sub = word(r, 1);
    HubShm &s = h.shm();
    if (sub == "request") {
        auto code = parse_int(word(r, 2), INT32_MIN, INT32_MAX);
        if (!code) return Reply::error("pm request CODE");
        switch (*code) {
            case 0:
                g_power.sleep_allowed = false;
                break;
            case 1:
                g_power.sleep_allowed = true;
                break;
            case 2:
                g_power.saver_allowed = false;
                break;
            case 3:
                g_power.saver_allowed = true;
                break;
            case 4:
                g_power.powerkey_allowed = false;
                break;
            case 5:
                g_power.powerkey_allowed = true;
                break;
            default:
                break;
        }
        h.record("pm request " + std::to_string(*code) + " " + caller(r));
        return Reply::text("0\n");
    }
    if (sub == "sleep") {
        auto mode = parse_int(word(r, 2), INT32_MIN, INT32_MAX);
        if (!mode) return Reply::error("pm sleep MODE");
        g_power.sleeping = static_cast<int>(*mode);
        h.record("pm sleep " + std::to_string(*mode) + " " + caller(r));
        return Reply::text("0\n");
    }
    if (sub == "event") {
        auto ev = parse_int(word(r, 2), 1, INT32_MAX);
        if (!ev) return Reply::error("pm event N (3 screen saver started, 4 screen saver ended)");
        uint32_t n = s.pm_seq.load() + 1;
        s.pm_events[(n - 1) % kPmEventRing].store(static_cast<int32_t>(*ev),
                                                  std::memory_order_relaxed);
        s.pm_seq.store(n, std::memory_order_release);
        h.record("pm event " + std::to_string(*ev));
        return Reply::text(std::to_string(n) + "\n");
    }
    if (sub.empty() || sub == "state") {
        return Reply::text(std::string("sleep-allowed ") + (g_power.sleep_allowed ? "1" : "0") +
                           "\nsaver-allowed " + (g_power.saver_allowed ? "1" : "0") +
                           "\npowerkey-allowed " + (g_power.powerkey_allowed ? "1" : "0") +
                           "\nsleep-mode " + std::to_string(g_power.sleeping) + "\n");
    }
    return Reply::error("pm: state | request CODE | sleep MODE | event N");
}

Reply screen_verb(Hub &h, const Request &r) {
    std::string sub = word(r, 1);
    if (sub == "brightness" && r.words.size() > 2) {
        auto v = parse_int(word(r, 2), INT32_MIN, INT32_MAX);
        if (!v) return Reply::error("screen brightness N");
        g_power.brightness = static_cast<int>(*v);
        h.record("screen brightness " + std::to_string(*v) + " " + caller(r));
        return Reply::text("0\n");
    }
    if (sub == "kblight" && r.words.size() > 2) {
        auto v = parse_int(word(r, 2), INT32_MIN, INT32_MAX);
        if (!v) return Reply::error("screen kblight N");
        g_power.backlight_kb = static_cast<int>(*v);
        return Reply::text("0\n");
    }
    return Reply::text("brightness " + std::to_string(g_power.brightness) + "\nkblight " +
                       std::to_string(g_power.backlight_kb) + "\n");
}

std::string power_status(Hub &h) {
    return "battery " + std::to_string(h.shm().battery.load()) + "\nreboots " +
           std::to_string(g_power.reboots) + "\npoweroffs " + std::to_string(g_power.poweroffs) +
           "\nbrightness " + std::to_string(g_power.brightness) + "\n";
}

void init_power(Hub &h) {
    write_power_supply(h);
    h.add_verb("battery", "battery [get|set N|N|fault N] - OsCheckBattery's answer (0-4, 5, 6, 7, 9; fault: any)",
               battery_verb);
    h.add_verb("power",
               "power [state|refuse reboot|poweroff COUNT [CODE]] - reboot and power-off requests",
               power_verb);
    h.add_verb("pm", "pm [state|event N|request CODE|sleep MODE] - the power manager", pm_verb);
    h.add_verb("screen", "screen [brightness N|kblight N] - back lights", screen_verb);
    h.add_status(power_status);
}

// ---- event log and call log ------------------------------------------------------------------

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

Reply events_verb(Hub &h, const Request &r) {
    std::string path = h.root() + "/sim/hub.log";
    if (word(r, 1) == "clear") {
        if (truncate(path.c_str(), 0) != 0) return Reply::error("cannot clear the event log");
        return Reply::text("");
    }
    return Reply::text(slurp(path));
}

Reply calllog_verb(Hub &h, const Request &r) {
    std::string sub = word(r, 1);
    auto &flags = h.shm().calllog_flags;
    std::string path = h.root() + "/sim/calls.log";
    if (sub == "on")
        flags.fetch_or(kCallLogOn);
    else if (sub == "off")
        flags.fetch_and(~kCallLogOn);
    else if (sub == "hot")
        flags.fetch_or(kCallLogOn | kCallLogHot);
    else if (sub == "timers")
        flags.fetch_or(kCallLogOn | kCallLogTimers);
    else if (sub == "cold")
        flags.fetch_and(~(kCallLogHot | kCallLogTimers));
    else if (sub == "clear") {
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    } else if (sub.empty() || sub == "show") {
        return Reply::text(slurp(path));
    } else {
        return Reply::error("calllog: show | on | off | hot | timers | cold | clear");
    }
    uint32_t f = flags.load();
    return Reply::text(std::string("calllog ") + ((f & kCallLogOn) ? "on" : "off") +
                       ((f & kCallLogHot) ? " hot" : "") +
                       ((f & kCallLogTimers) ? " timers" : "") + "\n");
}

void init_logs(Hub &h) {
    h.add_verb("events", "events [clear] - the hub's event log", events_verb);
    h.add_verb("calllog", "calllog [show|on|off|hot|timers|cold|clear] - the stand-ins' call log",
               calllog_verb);
}

}  // namespace

SIM_HUB_MODULE(clock, init_clock);
SIM_HUB_MODULE(power, init_power);
SIM_HUB_MODULE(logs, init_logs);

}  // namespace sim
