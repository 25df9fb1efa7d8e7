// The merchant program: start-up, then the main loop for ever.
#include "mapp/startup.h"
#include "mdevice/vqsys.h"

int main() {
    if (Check_W245_Battery()) {
        // The power-off is on its way: nothing else may run.
        for (;;) VqDelayMs(1000);
    }
    MerchantStartUp();
    for (;;) {
        ProcessBIdle();
        VqDelayMs(20);
    }
}
