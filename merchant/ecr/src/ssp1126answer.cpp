// The control answers the terminal sends the register: acknowledgement, negative
// acknowledgement, end of exchange, no transaction, invalid data, access restricted, cancel.
#include <stdio.h>
#include <string.h>

#include "core/filemng.h"
#include "core/state.h"
#include "ecr/ssp1126.h"
#include "mcore/calendar.h"
#include "mcore/filemng.h"
#include "mcore/termconfig.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"

char SSP1126PrCode[20];

namespace {

void set_text(IsoMessage *m, int n, const char *text) { SetField(m, n, text, static_cast<int>(strlen(text))); }

// "YYMMDDhhmmss" of the terminal clock.
void clock_text(char out[13]) {
    unsigned char bcd[6];
    VqGetTime(bcd);
    for (int i = 0; i < 6; ++i) {
        out[2 * i] = static_cast<char>('0' + (bcd[i] >> 4));
        out[2 * i + 1] = static_cast<char>('0' + (bcd[i] & 0x0F));
    }
    out[12] = '\0';
}

}  // namespace

int SSP1126_PackControlAnswer(const char *field39, int central, unsigned char *out, int cap) {
    if (!field39 || !out || cap <= 0) return -1;
    const bool ack = strcmp(field39, "15") == 0;
    IsoMessage m;
    memset(&m, 0, sizeof m);
    CreateMessage("0300", &m);
    Packager_SetHeader(&m, nullptr);
    char code[7] = "000000";
    if (!ack && SSP1126PrCode[0]) memcpy(code, SSP1126PrCode, 6);
    SetField(&m, 3, code, 6);
    char now[13];
    clock_text(now);
    SetField(&m, 12, now + 6, 6);
    SetField(&m, 13, now + 2, 4);
    set_text(&m, 39, field39);
    const char *tid = reinterpret_cast<const char *>(_TermConfig) + TC_OFF_TERMINAL_ID;
    SetField(&m, 41, tid, static_cast<int>(strnlen(tid, 8)));
    if (ack) {
        const char *serial = _TransSerial ? _TransSerial : "";
        SetField(&m, 11, serial, static_cast<int>(strnlen(serial, 6)));
        SetField(&m, 55, AppInfo1.version, static_cast<int>(strnlen(AppInfo1.version, sizeof AppInfo1.version)));
        set_text(&m, 57, central ? "V1.0.0.0" : "V1.4.0.4");
        char sn[128] = {};
        VqReadSN(sn);
        sn[sizeof sn - 1] = '\0';
        set_text(&m, 58, sn);
        SetField(&m, 59, now, 10);
    }
    SetField(&m, 64, "2222222", 8);  // the packer writes the MAC over it
    int n = ISO_Pack_SSP1126(&m, out, cap);
    ISO_FreeMem(&m);
    return n;
}
