// The dial-up modem and PPP over it (see mdevice/vqmodem.h).
#include "mdevice/vqmodem.h"

#include <string.h>

#include "korva.h"
#include "korva_err.h"
#include "korva_standins_tms1.h"
#include "mdevice/vqstatus.h"

// Drives the dial-up modem and the PPP session over it, turning platform codes into the
// application's small result numbers through VqModemRet. Dialling and checking first bring a
// powered-off or unopened modem into use, so callers need not open it themselves. The phone icon
// goes on with a dial or a connected check and goes off in VqOnHook.
std::atomic<uint8_t> icon_Phone_Mode{0};

extern "C" {
char DialedPhoneNumber[16];
}

namespace {

constexpr int kMaxFrame = 2048;
// This code and kNotOpen are platform states that lead to a power-on or an open. kIdle is compared
// with the platform state as well, while kNothing and kFailed are results for callers.
constexpr int kPowerOff = -3220;
constexpr int kNotOpen = -1006;
constexpr int kIdle = 11;
constexpr int kNothing = 12;
constexpr int kFailed = 255;

struct RetPair {
    int platform;
    int result;
};

const RetPair ModemRetTable[20] = {
    {0, 0},         {1, 1},         {-3100, 1},     {-3101, 2},     {-3102, 3},
    {-3103, 4},     {-3104, 5},     {6, 6},         {8, 8},         {10, 10},
    {11, 11},       {-3212, 12},    {-3105, 13},    {-3106, 51},    {-3144, 131},
    {-3705, 240},   {-3211, 253},   {-3216, 254},   {-3185, 232},   {-3187, 239},
};

void phone_icon(uint8_t on) {
    icon_Phone_Mode = on;
    VqScrSetIcon(1, on);
}

// Powers the modem on and opens it: the open's result.
int power_and_open(void) {
    // Power has to come first: an open on an unpowered modem answers kPowerOff, the case
    // VqModemReset handles.
    OsModemSwitchPower(1);
    return OsModemOpen();
}

}  // namespace

extern "C" {

int VqModemRet(int platform_code) {
    for (const RetPair &p : ModemRetTable)
        if (p.platform == platform_code) return p.result;
    // Codes outside the table keep only their sign: -9 becomes 255 and 7 becomes 0.
    return platform_code < 0 ? kFailed : 0;
}

void VqModemFillParam(ModemParam *rec, int speed) {
    memset(rec, 0, sizeof *rec);
    static const int32_t head[9] = {0, 0, 0, 8, 6, 1, 1, 5, 5};
    static const int32_t tail[4] = {20, 3, 6, 0};
    // The copies of the two texts include their NUL: 5 bytes for the speed and 6 for the format.
    memcpy(rec->word, head, sizeof head);
    memcpy(rec->speed, speed == 1 ? "2400" : "1200", 5);
    memcpy(rec->format, "8,n,1", 6);
    memcpy(rec->tail, tail, sizeof tail);
}

int VqModemReset(void) {
    if (OsModemOpen() == kPowerOff) power_and_open();
    unsigned char drain[kMaxFrame];
    // Throws away up to 2048 bytes that arrive within 50 ms, so old data is not taken for the next
    // answer. Failures are not reported; the result is always 0.
    OsModemRecv(drain, sizeof drain, 50);
    return 0;
}

int VqModemOpen(void) { return OsModemOpen(); }
int VqModemClose(void) { return OsModemClose(); }

int VqModemDial(int speed, const char *number, unsigned char) {
    ModemParam rec;
    VqModemFillParam(&rec, speed);
    const int st = OsModemCheck();
    if (st == kPowerOff) {
        if (power_and_open() != 0) return kFailed;
    } else if (st == kNotOpen) {
        if (OsModemOpen() != 0) return kFailed;
    } else if (st != kIdle) {
        // Neither closed nor idle means an earlier call may still be up, so it is ended before
        // dialling.
        OsModemHangup();
    }
    const char *no = number ? number : "";
    const int r = VqModemRet(OsModemConnect(&rec, no));
    // Lit whatever the dial returned, so a failed call also needs VqOnHook to clear the icon.
    phone_icon(1);
    // At most 15 characters: the record's text stays terminated whatever the caller passed.
    strncpy(DialedPhoneNumber, no, sizeof DialedPhoneNumber - 1);
    DialedPhoneNumber[sizeof DialedPhoneNumber - 1] = '\0';
    return r;
}

int VqModemCheck(void) {
    int st = OsModemCheck();
    if (st == kNotOpen || st == kPowerOff) {
        power_and_open();
        // The state is asked again after the wake-up, so the caller gets the new one and not the
        // code that caused it.
        st = OsModemCheck();
    }
    if (st == 0) phone_icon(1);
    return VqModemRet(st);
}

int VqModemTxd(const unsigned char *data, uint16_t len) { return VqModemRet(OsModemSend(data, len)); }

int VqModemRxd(unsigned char *buf, int capacity, uint16_t *len, int wait_ms) {
    // Cleared before the checks, so that every failure leaves a length of 0 wherever the caller
    // gave one.
    if (len) *len = 0;
    if (!buf || !len || capacity <= 0) return kFailed;
    // Received into a local frame first, so the length can be compared with capacity before a byte
    // reaches the caller.
    unsigned char frame[kMaxFrame];
    const int r = OsModemRecv(frame, kMaxFrame, wait_ms);
    if (r == 0) return kNothing;
    if (r < 0) return VqModemRet(r);
    if (r > capacity) {
        // Too long for the caller: the rest of it that is already here goes too.
        for (int got = r; got == kMaxFrame;) got = OsModemRecv(frame, kMaxFrame, 0);
        return kFailed;
    }
    memcpy(buf, frame, static_cast<size_t>(r));
    *len = static_cast<uint16_t>(r);
    return 0;
}

int VqModemAsyncGet(unsigned char *byte) {
    if (!byte) return kFailed;
    const int r = OsModemRecv(byte, 1, 5000);
    // A silent line gives 12 after the 5 s wait, which keeps it apart from the failure codes.
    if (r == 0) return kNothing;
    return r < 0 ? VqModemRet(r) : 0;
}

int VqOnHook(void) {
    OsModemHangup();
    phone_icon(0);
    return 0;
}

int VqModemExCommand(int cmd, const char *text, char *response, uint16_t response_size) {
    return VqModemRet(OsModemExCmd(cmd, text, response, response_size));
}

// No line test is made: the caller's last argument comes straight back.
int VqCheckLine(int, int, int, int ok) { return ok; }

int VqPPPLogin(const char *user, const char *password, int auth, int timeout_ms) {
    return VqModemRet(OsPppomLogin(user, password, auth, timeout_ms));
}
int VqPPPLogout(void) { return VqModemRet(OsPppomLogout()); }
int VqPPPCheck(void) { return VqModemRet(OsPppomCheck()); }

}  // extern "C"
