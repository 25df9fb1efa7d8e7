// The merchant program: start-up, then the main loop for ever.
#include <stdlib.h>

#include "device/vqfile_testhook.h"
#include "mapp/startup.h"
#include "mdevice/vqsys.h"

int main() {
    if (Check_W245_Battery()) {
        // The power-off is on its way: nothing else may run.
        for (;;) VqDelayMs(1000);
    }
    MerchantStartUp();
    // This program runs on the simulated terminal only. MERCHANTAPP_KILL_AFTER=k (k > 0) arms the
    // data-file layer's kill hook once the start-up is done: the process is killed right after
    // the k-th mutating file call of the main loop, as a power cut would end it.
    if (const char *k = getenv("MERCHANTAPP_KILL_AFTER"); k && *k)
        VqTestHook_KillAfter(static_cast<unsigned>(strtoul(k, nullptr, 10)));
    for (;;) {
        ProcessBIdle();
        VqDelayMs(20);
    }
}
