// The reference of bench_app_start: a program linking what merchantapp links that opens the
// screen as the device start-up does, draws one idle logo frame, says so in the call log and
// waits to be ended.
#include <string.h>
#include <unistd.h>

#include "mdevice/vqsys.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "sim/client.h"

int main() {
    static TerminalFacility facility;
    memset(&facility, 0, sizeof facility);
    _terminal_Facility = &facility;
    if (VqDisplayInit() < 0) return 1;
    Display_SetGeometry(Display_Size_Types.screenWidth);
    VqLogoInit();
    VqScrClr();
    VqScrDrLogo(0, 0, 0, 0);
    sim::calllog("bench_frame", 0, "%s", "");
    for (;;) pause();
}
