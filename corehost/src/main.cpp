// corehostd: the terminal's system service daemon.
#include <stdlib.h>
#include <unistd.h>

#include "corehost/pm_service.h"
#include "corehost/record.h"
#include "corehost/services.h"
#include "syscore/binder.h"
#include "syscore/logger.h"
#include "syscore/properties.h"

namespace corehost {

// Starts the daemon: main prepares the properties and binder, waits for the service manager, then
// starts each service in turn. A failed pm registration ends the process.
void pm_start(BinderState *bs) {
    // Its address identifies the service to binder, so it must be static.
    static char token;
    if (svcmgr_add_service(bs, 0, kPmName, &token) != 0) exit(1);
    binder_add_target(bs, &token, pm_hooks.pm_handler, nullptr);
    if (pm_hooks.s_pm_init) pm_hooks.s_pm_init();
    pm_service_start();
}

void charge_thread_start() {
    if (pm_hooks.charge_thread_start) pm_hooks.charge_thread_start();
}

}  // namespace corehost

int main() {
    using namespace corehost;
    property_init();
    os_type = read_os_type();
    BinderState *bs = binder_start(1);
    if (!bs) {
        __android_log_print(kLogError, "corehostd", "binder_start failed\n");
        return 1;
    }
    wait_svcmgr(bs);
    vold_start(bs);
    pm_start(bs);
    charge_thread_start();
    autostartup_start(bs);
    record_start(bs);
    multi_start(bs);
    // Returning from main would end the process and its threads.
    for (;;) sleep(100000);
}
