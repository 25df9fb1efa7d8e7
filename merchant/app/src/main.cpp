// The merchant program: start-up, then the main loop for ever.
#include "device/vqfile_testhook.h"
#include "mapp/startup.h"
#include "mdevice/vqsys.h"

int main() {
    if (Check_W245_Battery()) {
        // The power-off is on its way: nothing else may run.
        for (;;) VqDelayMs(1000);
    }
    MerchantStartUp();
    // This program runs on the simulated terminal only. Once the start-up is done, the data-file
    // layer's hooks are armed from the environment, their calls counted from there:
    // MERCHANTAPP_KILL_AFTER=k (k > 0) kills the process right after the k-th mutating file call
    // of the main loop, as a power cut would end it; MERCHANTAPP_FAIL_FROM=k makes every mutating
    // file call from the k-th on fail, as a full flash does; MERCHANTAPP_FAIL_FILE=NAME every one
    // on that file.
    VqTestHook_ArmFromEnv("MERCHANTAPP");
    for (;;) {
        ProcessBIdle();
        VqDelayMs(20);
    }
}
