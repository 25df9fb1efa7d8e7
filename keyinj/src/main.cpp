// keyinjd, the key-injection service: the serial device chosen at start, the single-instance pid
// lock, then the delegate binder service; all work happens on the binder and server threads.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "keyinj/ki_service.h"
#include "ki_log.h"
#include "os/os_calls.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace {

// An empty "persist.sys.ki.rs232" gets the device the terminal has.
void choose_serial_device() {
    char dev[PROP_VALUE_MAX] = {};
    property_get("persist.sys.ki.rs232", dev, "");
    if (dev[0]) return;
    struct stat st;
    const std::string com1 = term::map_path("/dev/ttycom1");
    if (com1.empty() || stat(com1.c_str(), &st) != 0) {
        property_set("persist.sys.ki.rs232", "/dev/ttydev");
        return;
    }
    char console[PROP_VALUE_MAX] = {};
    property_get("ro.kernel.CONSOLE", console, "");
    char path[64];
    snprintf(path, sizeof path, "/dev/%.7s", console);
    property_set("persist.sys.ki.rs232", path);
}

}  // namespace

int main() {
    property_init();
    choose_serial_device();
    const int fd = term_open("/tmp/run/keyinjd.pid", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || lock_pid_file(fd) != 0) {
        if (fd >= 0) close(fd);
        fprintf(stderr, "keyinjd is already_running.\n");
        return 1;
    }
    char pid[16];
    const int n = snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, static_cast<size_t>(n) + 1, 0) != n + 1) {
        KI_LOG("ERR: keyinjd pid file : %s", strerror(errno));
    }
    if (!ki_delegate_init()) {
        fprintf(stderr, "keyinjd delegate initialize failure.\n");
        [[maybe_unused]] const int emptied = ftruncate(fd, 0);
        close(fd);
        return 1;
    }
    for (;;) sleep(1000000);
}
