// Stand-ins of the screen layer's neighbours (mdevice/standins_dev2.h).
#include "mdevice/standins_dev2.h"

std::atomic<uint8_t> g_ucScreenSaverFlag{0};
std::atomic<uint8_t> IsInIdle{0};
