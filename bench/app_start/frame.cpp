// The reference of bench_app_start: a program linking what merchantapp links that opens the
// screen as the device start-up does, draws one idle logo frame, says so in the call log and
// waits to be ended (bench_app_start starts it in its terminal root, TERMINAL_ROOT set).
// Started alone (scripts/bench), it makes a terminal root of its own as bench_app_start does (the
// same terminal model and fonts), draws the frame there, prints how long that took and ends.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "../common/bench_timing.h"
#include "ftk/testkit.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqsys.h"
#include "sim/client.h"
#include "simtest/models.h"
#include "simtest/terminal.h"

namespace {

int draw_frame() {
    static TerminalFacility facility;
    memset(&facility, 0, sizeof facility);
    _terminal_Facility = &facility;
    if (VqDisplayInit() < 0) return 1;
    Display_SetGeometry(Display_Size_Types.screenWidth);
    VqLogoInit();
    VqScrClr();
    VqScrDrLogo(0, 0, 0, 0);
    sim::calllog("bench_frame", 0, "%s", "");
    return 0;
}

}  // namespace

int main() {
    if (getenv("TERMINAL_ROOT")) {
        if (draw_frame() != 0) return 1;
        for (;;) pause();
    }
    auto term = std::make_unique<simtest::Terminal>();
    if (!simtest::apply_model(*term, "v480")) return 1;
    ftktest::install_fonts(*term);
    term->use_here();
    const double t0 = now_s();
    if (draw_frame() != 0) {
        fprintf(stderr, "app_start_frame: the screen did not open on its own terminal root\n");
        return 1;
    }
    printf("one idle logo frame on a terminal root of its own: %.1f ms (the reference of app_start; no target)\n",
           (now_s() - t0) * 1e3);
    return 0;
}
