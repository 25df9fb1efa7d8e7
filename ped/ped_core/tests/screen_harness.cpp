// ped-screen-harness: runs the daemon's screen-layer operations from a script, one per line, in
// the terminal named by TERMINAL_ROOT, and prints each result ("<op> = <result>"; PIN entry also
// prints the digits entered). Test builds only.
//
//   ScrInit | ScrOpen | ScrClose | ScrExit | ScrCls
//   ScrPrint Y TEXT | LabelPrint X Y ATTR TEXT | ScrGotoxyEx X Y | ScrSetTextAttr SIZE RGB565 ALIGN
//   SetMaskLayout X Y SIZE RGB565 ALIGN | SetIconLayout MODE X Y GAP COUNT
//   SetKeyOptions CLEAR END CANCEL
//   InputPin LIST TIMEOUT_MS MAX [card]      (card: watch slot 0 of "/dev/usercard")
//   InputPinTwice LIST TIMEOUT_MS MAX
//   SelfTestOff RESULT | FormatError        (the start-up screens that may never return)
// Lines starting with '#' and empty lines are skipped. Script from the file argument or stdin.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "os/icc.h"
#include "ped_alg/ped_mem.h"
#include "ped_core/ped_pin.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_security.h"
#include "ped_core/ped_status.h"
#include "syscore/properties.h"

static std::string rest_of(std::istringstream &in) {
    std::string r;
    std::getline(in, r);
    size_t at = r.find_first_not_of(' ');
    return at == std::string::npos ? "" : r.substr(at);
}

static int run_line(const std::string &line) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    int r = 0;
    if (op == "ScrInit") {
        char mach[PROP_VALUE_MAX] = {0};
        property_get("ro.fac.mach", mach, "");
        PedScrSetModel(mach);
        r = ScrInit();
    } else if (op == "ScrOpen") r = ScrOpen();
    else if (op == "ScrClose") r = ScrClose();
    else if (op == "ScrExit") r = ScrExit();
    else if (op == "ScrCls") r = ScrCls();
    else if (op == "SelfTestOff") {  // does not return for -100 or a release build at level 3
        int v = 0;
        in >> v;
        fflush(stdout);
        vPedDisplaySelfTestOff(v);
    } else if (op == "FormatError") {  // does not return
        fflush(stdout);
        vPedFormatErrorInfoThenInfiniteLoop();
    }
    else if (op == "ScrPrint") {
        int y = 0;
        in >> y;
        r = ScrPrint(y, 0, "%s", rest_of(in).c_str());
    } else if (op == "LabelPrint") {
        int x = 0, y = 0, attr = 0;
        in >> x >> y >> attr;
        r = LabelPrint(x, y, attr, "%s", rest_of(in).c_str());
    } else if (op == "ScrGotoxyEx") {
        int x = 0, y = 0;
        in >> x >> y;
        r = ScrGotoxyEx(x, y);
    } else if (op == "ScrSetTextAttr") {
        int size = 0, color = 0, align = 0;
        in >> size >> std::hex >> color >> std::dec >> align;
        r = ScrSetTextAttr(size, (uint16_t)color, align);
    } else if (op == "SetMaskLayout") {
        int x = 0, y = 0, size = 0, color = 0, align = 0;
        in >> x >> y >> size >> std::hex >> color >> std::dec >> align;
        PedPinSetMaskLayout(x, y, size, (uint16_t)color, align);
    } else if (op == "SetIconLayout") {
        int mode = 0, x = 0, y = 0, gap = 0, count = 0;
        in >> mode >> x >> y >> gap >> count;
        PedPinSetIconLayout(mode, x, y, gap, count);
    } else if (op == "SetKeyOptions") {
        int c = -1, e = -1, k = -1;
        in >> c >> e >> k;
        PedSetPinKeyOptions(c, e, k);
    } else if (op == "InputPin" || op == "InputPinTwice") {
        std::string list, card;
        unsigned long timeout = 0;
        int max = 12;
        in >> list >> timeout >> max >> card;
        uint8_t watch[2] = {1, 0};
        // The card watch's slot: the user card, opened here as the PIN commands' caller does.
        if (card == "card" && *icc_slot_fd(0) < 0 && icc_slot_open(0) != 0) printf("icc_slot_open failed\n");
        char pin[64] = {0};
        r = op == "InputPin" ? iPedInputPin(list.c_str(), pin, (uint32_t)timeout, card == "card" ? watch : nullptr, max)
                             : iPedInputPinTwice(list.c_str(), pin, (uint32_t)timeout, nullptr, max);
        printf("%s = %d pin \"%s\"\n", op.c_str(), r, pin);
        PedWipe(pin, sizeof pin);
        return r;
    } else {
        printf("%s: unknown operation\n", op.c_str());
        return -1;
    }
    printf("%s = %d\n", op.c_str(), r);
    return r;
}

int main(int argc, char **argv) {
    if (property_init() != 0) fprintf(stderr, "property init failed\n");
    PedLoadSecurityLevel();
    std::ifstream file;
    if (argc > 1) {
        file.open(argv[1]);
        if (!file) {
            fprintf(stderr, "cannot read %s\n", argv[1]);
            return 2;
        }
    }
    std::istream &in = argc > 1 ? static_cast<std::istream &>(file) : std::cin;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        run_line(line);
        fflush(stdout);
    }
    ScrExit();
    return 0;
}
