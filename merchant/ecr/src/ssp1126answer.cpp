// The control answers the terminal sends the register: acknowledgement, negative
// acknowledgement, end of exchange, no transaction, invalid data, access restricted, cancel.
#include <stdio.h>
#include <string.h>

#include "core/filemng.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "core/state.h"
#include "ecr/ssp1126.h"
#include "mcore/calendar.h"
#include "mcore/filemng.h"
#include "mcore/termconfig.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqport.h"
#include "mdevice/vqtime.h"
#include "mstandin/ecr.h"

// Packs and sends the terminal's short control answers as 0300 messages whose meaning lies in the
// code of field 39. The operation functions pick that code, send_answer packs it through
// SSP1126_PackControlAnswer and passes it to SSP1126SendData, and the functions also set the
// session flags shared with the dispatcher. This array holds the current operation's code; answers
// other than the acknowledgement repeat it in field 3, so it has to be set before they are packed.
char SSP1126PrCode[20];

namespace {

void set_text(IsoMessage *m, int n, const char *text) { SetField(m, n, text, static_cast<int>(strlen(text))); }

}  // namespace

// Splits six BCD bytes into twelve digits, two per byte: 0x47 becomes '4' and '7'. The order is
// YYMMDDhhmmss, and the callers' offsets rely on it.
void SSP1126_ClockText(char out[13]) {
    unsigned char bcd[6];
    VqGetTime(bcd);
    for (int i = 0; i < 6; ++i) {
        out[2 * i] = static_cast<char>('0' + (bcd[i] >> 4));
        out[2 * i + 1] = static_cast<char>('0' + (bcd[i] & 0x0F));
    }
    out[12] = '\0';
}

void SSP1126_SetTerminalId(IsoMessage *m) {
    const char *tid = reinterpret_cast<const char *>(_TermConfig) + TC_OFF_TERMINAL_ID;
    SetField(m, 41, tid, static_cast<int>(strnlen(tid, 8)));
}

int SSP1126_PackControlAnswer(const char *field39, int central, unsigned char *out, int cap) {
    if (!field39 || !out || cap <= 0) return -1;
    const bool ack = strcmp(field39, "15") == 0;
    IsoMessage m;
    memset(&m, 0, sizeof m);
    CreateMessage("0300", &m);
    Packager_SetHeader(&m, nullptr);
    char code[7] = "000000";
    // The acknowledgement keeps 000000, as does an answer packed while no operation code is set.
    if (!ack && SSP1126PrCode[0]) memcpy(code, SSP1126PrCode, 6);
    SetField(&m, 3, code, 6);
    char now[13];
    SSP1126_ClockText(now);
    // now + 6 is hhmmss and now + 2 is MMDD; field 59 below takes the first ten digits,
    // YYMMDDhhmm.
    SetField(&m, 12, now + 6, 6);
    SetField(&m, 13, now + 2, 4);
    set_text(&m, 39, field39);
    SSP1126_SetTerminalId(&m);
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

std::atomic<uint8_t> SSPInitCalled{0};

namespace {

bool central() { return _TermConfig->PcPosProtocol == 5; }
bool serial() { return _TermConfig->PcPosMedium == 3 || _TermConfig->PcPosMedium == 4; }

int send_answer(const char *field39) {
    unsigned char out[1400];
    int n = SSP1126_PackControlAnswer(field39, central() ? 1 : 0, out, sizeof out);
    if (n <= 0) return -1;
    return SSP1126SendData(out, n, 0);
}

}  // namespace

int SSP1126_SendAckOp(int) {
    int r = send_answer("15");
    is_block_RS232 = 0;
    return r;
}

void SSP1126_SendNakOp(int) {
    send_answer("16");
    is_block_RS232 = 0;
}

int SSP1126_SendEOTop(int, int idle) {
    int r = send_answer("17");
    if (!central()) VqDelayMs(200);
    is_block_RS232 = 1;
    // The reset runs even when the send failed; only the return value tells the caller.
    SSP1126_ResetVariables(idle);
    return r == 0 ? 0 : -1;
}

void SSP1126_SendNoTransactionOp(int) {
    if (serial()) VqDelayMs(300);
    send_answer("08");
    is_block_RS232 = 1;
    SSP1126DuringCurrentProcess = 0;
}

void SSP1126_InvalidDataOp(int) {
    // While this is 0 the dispatcher drops amount messages, so a late amount starts nothing.
    SSPInitCalled = 0;
    send_answer("04");
    SSP1126DuringCurrentProcess = 0;
}

void SSP1126_AccessRestrictionOp(int) {
    SSPInitCalled = 0;
    send_answer("07");
    SSP1126DuringCurrentProcess = 0;
}
