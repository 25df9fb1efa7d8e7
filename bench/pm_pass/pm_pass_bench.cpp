// One power-manager pass and one battery round (a terminal on battery, screen on, counting down
// to the screensaver: the steady state of a day on battery), beside the same number of plain
// open-read-close cycles of one small file plus one zero-time-out poll, in the same run. The
// pass and the round read 20 device files between them (poweroff event; printer status, three
// power-source files, status and the three voltage files twice, the voltage for the low-battery
// check, the charge LED), so the reference reads 20 times.
// Prints the medians and their ratio; target: at most 3 times the plain reads.
// "--benchmark_min_time=..." (the CTest smoke run) makes the run short.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/bench_timing.h"
#include "corehost/power.h"
#include "corehost/services.h"
#include "simtest/terminal.h"
#include "syscore/logger.h"
#include "syscore/properties.h"

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void put(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

}  // namespace

int main(int argc, char **argv) {
    bool smoke = smoke_run(argc, argv);
    int rounds = smoke ? 20 : 5000;

    simtest::Terminal term({.start_hub = true, .calllog = false});
    term.use_here();
    property_client_dtor();
    if (property_init() != 0) return 1;
    term.ctl("prop set ro.fac.mach v592");
    const std::string b = term.path("/sys/class/power_supply/");
    put(b + "battery/status", "Not charging\n");
    put(b + "battery/voltage_now", "3800000\n");
    put(b + "battery/voltage_max", "4200000\n");
    put(b + "battery/voltage_min", "3400000\n");
    put(b + "adapter/online", "0\n");
    put(b + "usb/online", "0\n");
    put(term.path("/dev/printer_status"), "0");
    put(term.path("/sys/devices/platform/misc/charge_led/power"), "1");
    put(term.path("/tmp/x"), "");
    corehost::os_type = 2;
    corehost::pm_ctx_init();
    corehost::battery_init();
    corehost::pm_pass();  // into S_STANDBY_TICK; the backlight time stays 0: no screensaver

    std::string small = term.path("/sys/class/power_supply/battery/voltage_now");
    int pfd = open(small.c_str(), O_RDONLY);
    std::vector<double> pm, plain;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now_s();
        corehost::pm_pass();
        corehost::battery_round();
        pm.push_back((now_s() - t0) * 1e6);
        t0 = now_s();
        char buf[64];
        for (int i = 0; i < 20; ++i) {
            int fd = open(small.c_str(), O_RDONLY | O_CLOEXEC);
            (void)!read(fd, buf, sizeof buf);
            close(fd);
        }
        pollfd p{pfd, POLLIN, 0};
        poll(&p, 1, 0);
        plain.push_back((now_s() - t0) * 1e6);
    }
    close(pfd);
    double mpm = median(pm), mp = median(plain);
    printf("%-48s %10s\n", "", "median us");
    printf("%-48s %10.2f\n", "20 plain reads of a small file and one poll", mp);
    printf("%-48s %10.2f\n", "one power-manager pass and one battery round", mpm);
    double ratio = mp > 0 ? mpm / mp : 0;
    printf("ratio %.2f (target <= 3)\n", ratio);
    return 0;
}
