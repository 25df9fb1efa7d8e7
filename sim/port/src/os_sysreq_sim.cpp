// Reboot and power-off requests: the hub records them (or refuses them as a test scripted).
#include "platform_os/os_sysreq.h"

#include <stdlib.h>

#include <string>

#include "sim/client.h"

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
