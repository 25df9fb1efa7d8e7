// Device files, the device settings applied at start, and the client of the PIN-entry daemon's
// shutdown socket.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "corehost/power.h"
#include "corehost/services.h"
#include "syscore/devio.h"
#include "syscore/logger.h"
#include "syscore/plat.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace corehost {

// Makes a single read of at most max - 1 bytes and cuts it at the first CR or LF. On failure out
// is an empty string, unless max is 0, when it is not touched. An empty file counts as success.
bool read_first_line(const char *path, char *out, size_t max) {
    if (max == 0) return false;
    out[0] = 0;
    int fd = dev_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = dev_read(fd, out, max - 1);
    dev_close(fd);
    if (n < 0) {
        out[0] = 0;
        return false;
    }
    out[n] = 0;
    out[strcspn(out, "\r\n")] = 0;
    return true;
}

// Returns -1 when the file cannot be read, which a caller cannot tell from a file holding "-1".
// Empty or non-numeric text gives 0.
int read_int_file(const char *path) {
    char buf[32];
    if (!read_first_line(path, buf, sizeof buf)) return -1;
    return atoi(buf);
}

int write_text_file(const char *path, const char *text) {
    // O_CREAT is not among the flags, so this call does not ask for a missing device file to be
    // made. A short write counts as failure.
    int fd = dev_open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t n = strlen(text);
    ssize_t w = dev_write(fd, text, n);
    dev_close(fd);
    return w == static_cast<ssize_t>(n) ? 0 : -1;
}

int write_int_file(const char *path, int value) {
    // The longest int, "-2147483648", takes 12 bytes with its NUL.
    char buf[16];
    snprintf(buf, sizeof buf, "%d", value);
    return write_text_file(path, buf);
}

bool dev_file_exists(const char *path) {
    std::string m = term::map_path(path);
    // F_OK tests existence, not permission to read or write; a path that maps to nothing counts as
    // absent.
    return !m.empty() && access(m.c_str(), F_OK) == 0;
}

// ---- device settings ---------------------------------------------------------------------------

void set_buzzer(int on) {
    // If the enable file cannot be written, the volume is left alone. The duty cycle is written
    // for off as well as on, when the property is set.
    if (write_int_file(kBuzzerEnable, on) != 0) return;
    char duty[PROP_VALUE_MAX];
    if (property_get("persist.sys.keypad.duty_cycle", duty, nullptr) > 0)
        write_int_file(kBuzzerVolume, atoi(duty));
}

void set_keypad_backlight(int on) { write_int_file(kKeypadBacklight, on ? 1 : 0); }

// Maps levels 1 to 10 linearly onto a range per model, multiplying before the integer division to
// keep precision. For "v480", level 1 gives 10, level 3 gives 2 * 240 / 9 + 10 = 63 and level 10
// gives 250. Levels above 10 are not capped here; callers limit them.
int brightness_of_level(const char *model, int level) {
    if (level <= 0) return 0;
    int c = level - 1;
    int v;
    if (strcmp(model, "v330") == 0)
        v = c * 158 / 9 + 92;
    else if (strcmp(model, "v480") == 0)
        v = c * 240 / 9 + 10;
    else if (strcmp(model, "w205") == 0)
        v = c * 245 / 9 + 5;
    else if (strcasecmp(model, "r67") == 0)
        v = c * 160 / 9 + 90;
    else
        v = c * 158 / 9 + 92;
    return v < 0 ? 0 : v;
}

void set_lcd_brightness_level(int level) {
    // A level above 10 leaves the current brightness unchanged, whereas zero or less switches it
    // to 0.
    if (level > 10) return;
    write_int_file(kLcdBrightness, level <= 0 ? 0 : brightness_of_level(pm_ctx.model, level));
}

// Reads pm_ctx.model and, through charger_boot, pm_ctx.boot_mode, so pm_ctx_init fills both before
// calling this.
void apply_device_settings() {
    char line[256];
    int fd = dev_open("/startup/sys_version", O_RDONLY | O_CLOEXEC);
    std::string version_file;
    if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        // The size is tested after each read, which bounds the text kept to about 1 MiB whatever
        // the file's length.
        while ((n = dev_read(fd, buf, sizeof buf)) > 0 && version_file.size() < (1u << 20))
            version_file.append(buf, static_cast<size_t>(n));
        dev_close(fd);
        std::string first = version_file.substr(0, version_file.find('\n'));
        if (first.size() > 255) first.resize(255);
        snprintf(line, sizeof line, "%s", first.c_str());
        line[strcspn(line, "\r\n")] = 0;
        char lvl[PROP_VALUE_MAX];
        property_get("ro.fac.drovak_debug_level", lvl, "0");
        int level = atoi(lvl);
        char text[PROP_VALUE_MAX + 300];
        // With a first line "1.2", debug level 3 gives "Drovak1.2[D3]" and level 0 gives
        // "Drovak1.2".
        if (level > 0)
            snprintf(text, sizeof text, "Drovak%s[D%d]", line, level);
        else
            snprintf(text, sizeof text, "Drovak%s", line);
        property_set("persist.sys.drovak", text);
    }

    char sound[PROP_VALUE_MAX];
    // With no stored choice, the first "Target:" line of the version file decides: exactly "TQX"
    // turns sound off, anything else, or no such line, turns it on. The result is stored, so later
    // starts take the branches below.
    if (property_get("persist.sys.sound.enable", sound, nullptr) <= 0) {
        std::string target;
        bool found = false;
        size_t pos = 0;
        // fd is closed by now; its value serves here as a record that the file was opened.
        while (fd >= 0 && pos < version_file.size() && !found) {
            size_t end = version_file.find('\n', pos);
            if (end == std::string::npos) end = version_file.size();
            std::string l = version_file.substr(pos, end - pos);
            if (l.compare(0, 7, "Target:") == 0) {
                target = l.substr(7, 60);
                found = true;
            }
            pos = end + 1;
        }
        if (found && target == "TQX") {
            set_buzzer(0);
            property_set("persist.sys.sound.enable", "false");
        } else {
            set_buzzer(1);
            property_set("persist.sys.sound.enable", "true");
        }
    } else if (strcasecmp(sound, "true") == 0) {
        set_buzzer(1);
        property_set("persist.sys.sound.enable", "true");
    } else if (strcasecmp(sound, "false") == 0) {
        set_buzzer(0);
        property_set("persist.sys.sound.enable", "false");
    }

    char lcd[PROP_VALUE_MAX];
    // A charger boot ignores the stored level and uses the default.
    if (!charger_boot() && property_get("persist.sys.lcd.brightness", lcd, nullptr) > 0)
        set_lcd_brightness_level(atoi(lcd));
    else
        set_lcd_brightness_level(os_type == 3 ? 6 : 8);

    char kb[PROP_VALUE_MAX];
    int n = property_get("persist.sys.key.backlight", kb, nullptr);
    // Off is the default; a stored value other than "0" or "1" leaves the backlight as it was.
    if (charger_boot() || n <= 0 || strcmp(kb, "0") == 0)
        set_keypad_backlight(0);
    else if (strcmp(kb, "1") == 0)
        set_keypad_backlight(1);
}

// ---- PIN-entry daemon client -------------------------------------------------------------------

int ped_shutdown_connect() {
    std::string path = term::map_path(kPedShutdownPath);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof a.sun_path) return -1;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Each failed attempt is followed by a one-second wait, the last included, so an absent daemon
    // holds the caller for about five seconds. On success the caller owns the descriptor.
    for (int i = 0; i < 5; ++i) {
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
        plat_sleep_ns(1000000000LL);
    }
    close(fd);
    return -1;
}

// Sends one word and takes one read as the answer. Returns -1 for no connection, -2 for a failed
// send, -3 for no answer, otherwise the length of the answer up to its first NUL, even if answer
// was too small to hold it all.
int ped_exchange(const char *word, char *answer, size_t max) {
    char buf[128] = {};
    if (max) answer[0] = 0;
    int fd = ped_shutdown_connect();
    if (fd < 0) return -1;
    if (send(fd, word, strlen(word), MSG_NOSIGNAL) < 0) {
        close(fd);
        return -2;
    }
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -3;
    buf[127] = 0;
    if (max) snprintf(answer, max, "%s", buf);
    return static_cast<int>(strlen(buf));
}

void tell_ped_sleep() {
    // The answer is discarded, but waiting for it means the daemon has replied or the exchange has
    // failed before the caller goes on.
    char a[128];
    ped_exchange("sleep", a, sizeof a);
}

void tell_ped_wake() {
    char a[128];
    ped_exchange("wake", a, sizeof a);
}

namespace {
// 1 is an exact "yes", 0 any other answer, -1 a failed exchange. s_process_poweroff cancels on 0
// alone, so an unreachable daemon does not block a shutdown.
int ask_yes(const char *word) {
    char a[128];
    int r = ped_exchange(word, a, sizeof a);
    if (r == -1 || r == -3) return -1;
    if (r == -2) return -1;
    return strcmp(a, "yes") == 0 ? 1 : 0;
}
}  // namespace

int tell_ped_poweroff() { return ask_yes("poweroff"); }
int tell_ped_reboot() { return ask_yes("reboot"); }

int tell_ped_cmd(const char *word) {
    char a[128];
    int r = ped_exchange(word, a, sizeof a);
    if (r == -1 || r == -3) return -1;
    // Unlike ask_yes, a failed send is reported as 0 here, the same as an answer other than "yes".
    if (r == -2) return 0;
    return strcmp(a, "yes") == 0 ? 1 : 0;
}

void prop_add_one(const char *name) {
    char v[PROP_VALUE_MAX];
    // A missing property counts as 0, so the first call stores "1".
    property_get(name, v, "0");
    snprintf(v, sizeof v, "%d", atoi(v) + 1);
    property_set(name, v);
}

void inputs_disable(int v) {
    // 1 disables and 0 enables. The keypad is written unconditionally; touch and power key only
    // while their device is open.
    write_int_file("/dev/keypad_disable", v);
    if (pm_ctx.fd_touch.load() >= 0) write_int_file("/dev/tp_disable", v);
    if (pm_ctx.fd_power.load() >= 0) write_int_file("/dev/power_keypad_disable", v);
}

}  // namespace corehost
