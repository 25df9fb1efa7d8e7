// Reboot and power-off requests: the hub records them (or refuses them as a test scripted).
#include "platform_os/os_sysreq.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "sim/client.h"
#include "sim/exitcodes.h"

namespace {

int request(const char *what) {
    std::string body;
    int r = sim::hub_request({"power", what}, &body) == 0 ? atoi(body.c_str()) : -1;
    sim::calllog(what, r, "%s", "");
    return r;
}

}  // namespace

extern "C" int OsSysReboot(void) { return request("reboot"); }
extern "C" int OsSysPowerOff(void) { return request("poweroff"); }

// The PC's file systems are not the terminal's: a flush is only recorded.
extern "C" void OsSysSync(void) { sim::calllog("sync", 0, "%s", ""); }

extern "C" void OsSysAwaitPowerOff(void) {
    fflush(stdout);
    fflush(stderr);
    _exit(SIM_EXIT_POWEROFF);
}
