// Power-supply and battery readings from the kernel's power-supply files, and the pid-file lock.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "os/os_calls.h"
#include "syscore/termroot.h"

namespace {

// Reads the kernel's power-supply files to tell which source feeds the terminal and how full the
// battery is, and takes a write lock on a pid file. Both readings build a path below this
// directory and fetch one line through read_first_line. The battery reading also remembers its
// last level between calls, to hold back small rises.
constexpr const char *kSupply = "/sys/class/power_supply/";

// Starts at the highest level, so the first reading can never look like a rise by one and is
// stored as it is.
std::atomic<int> g_last_level{4};

std::string supply(const char *rest) { return std::string(kSupply) + rest; }

bool exists(const std::string &path) {
    struct stat st;
    return stat(term::map_path(path).c_str(), &st) == 0;
}

bool online(const std::string &path) {
    char line[64] = {0};
    read_first_line(path.c_str(), line);
    return line[0] == '1';
}

long read_number(const std::string &path) {
    char line[64] = {0};
    read_first_line(path.c_str(), line);
    return strtol(line, nullptr, 10);
}

}  // namespace

// The buffer must hold 64 bytes. A file that is absent or empty leaves it untouched, so callers
// zero it first and then see an empty line, which reads as offline or as the number 0.
extern "C" void read_first_line(const char *path, char *buf) {
    FILE *f = term_fopen(path, "re");
    if (!f) return;
    char line[64];
    if (fgets(line, sizeof line, f)) memcpy(buf, line, strlen(line) + 1);
    fclose(f);
}

// The order decides when several sources are online: adapter 1, then wpc 4, then usb 2. The result
// is 3 when none is.
extern "C" int power_supply_source(void) {
    std::string adapter = supply("adapter/online"), usb = supply("usb/online");
    if (exists(adapter) && online(adapter)) return 1;
    if (online(supply("wpc/online"))) return 4;
    if (exists(usb)) return online(usb) ? 2 : 3;
    return 3;
}

extern "C" int OsGetPowerSupplyType(void) { return power_supply_source(); }

extern "C" int battery_level_read(void) {
    std::string status = supply("battery/status");
    if (!exists(status)) return -1015;
    char line[64] = {0};
    read_first_line(status.c_str(), line);
    // Comparing only the length of the word lets the line's trailing newline pass. Any other
    // status goes on to the voltages.
    if (!strncmp(line, "Charging", 8)) return 5;
    if (!strncmp(line, "Full", 4)) return 6;
    if (!strncmp(line, "Discharging", 11)) return 7;
    std::string vnow = supply("battery/voltage_now"), vmax = supply("battery/voltage_max"),
                vmin = supply("battery/voltage_min");
    if (!exists(vnow) || !exists(vmax) || !exists(vmin)) return -1015;
    long now = read_number(vnow), max = read_number(vmax), min = read_number(vmin);
    long span = max - min;
    // The limits lie at 10, 16, 20 and 23 parts in 25 of the range. With min 3000 and max 4000
    // they are 3400, 3640, 3800 and 3920, so 3700 gives level 2.
    long t23 = min + span * 23 / 25, t20 = min + span * 20 / 25, t16 = min + span * 16 / 25,
         t10 = min + span * 10 / 25;
    int level;
    if (now >= max) return -1009;
    if (now < t10)
        level = 0;
    else if (now < t16)
        level = 1;
    else if (now < t20)
        level = 2;
    else if (now < t23)
        level = 3;
    else
        level = 4;
    // A rise by one step is not taken at once.
    int last = g_last_level.load();
    // The stored level stays too: after 2, a reading of 3 gives 2 however often it repeats, while
    // 4 or any fall is taken at once.
    if (level == last + 1) return last;
    g_last_level.store(level);
    return level;
}

extern "C" int lock_pid_file(int fd) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Length 0 from offset 0 locks the whole file, however far it grows. F_SETLK does not wait, so
    // a lock held by another process gives -1 at once.
    fl.l_len = 0;
    return fcntl(fd, F_SETLK, &fl) == 0 ? 0 : -1;
}

extern "C" int iLockFile(int fd) { return lock_pid_file(fd); }
