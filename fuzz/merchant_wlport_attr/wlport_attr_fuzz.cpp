// Line-attribute texts of the wireless-module port: an accepted text gives values of the grammar
// and settings that are either built or refused for a speed the line cannot run.
#include <termios.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "mdevice/vqwlport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    int speed = 0, bits = 0, stop = 0;
    char parity = 0;
    if (parse_attr(text.c_str(), &speed, &bits, &parity, &stop) != 0) return 0;
    if (bits < 5 || bits > 8 || (stop != 1 && stop != 2)) abort();
    if (parity != 'E' && parity != 'N' && parity != 'O') abort();
    struct termios t;
    int r = wlport_termios(speed, bits, parity, stop, &t);
    if (r != 0 && speed != 14400 && speed != 28800) abort();
    return 0;
}
