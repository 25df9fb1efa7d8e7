// The terminal clock.
#include "mdevice/vqtime.h"

#include "korva.h"

namespace {
unsigned char to_bcd(int v) {
    v = ((v % 100) + 100) % 100;
    return static_cast<unsigned char>(((v / 10) << 4) | (v % 10));
}
}  // namespace

void VqGetTime(unsigned char *bcd) {
    ST_TIME t{};
    OsGetTime(&t);
    bcd[0] = to_bcd(t.iYear - 2000);
    bcd[1] = to_bcd(t.iMonth);
    bcd[2] = to_bcd(t.iDay);
    bcd[3] = to_bcd(t.iHour);
    bcd[4] = to_bcd(t.iMinute);
    bcd[5] = to_bcd(t.iSecond);
}
