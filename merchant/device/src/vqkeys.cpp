// Keyboard, key-beep, buzzer and back light, and the magnetic-stripe reader.
#include "mdevice/vqkeys.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/termconfig.h"
#include "mcore/trntype.h"
#include "korva.h"
#include "mstandin/ecr.h"
#include "mdevice/vqport.h"
#include "qel/qel.h"
#include "syscore/devio.h"

// Translates library key codes to the application's own, drives beep, buzzer and back light, and
// reads magnetic cards. Vqkbhit and Vqgetkey work as a pair: while a register operation runs, a
// message from the register counts as a waiting key, and a cancel among them is then read as ESC.
// SSP1126CancleRequest carries that state from the first call to the second. The VqNoChq variants
// look at the keyboard alone.
int VQKEYUP_mapped = 0;
int VQKEYDOWN_mapped = 0;
int gfd = -1;

namespace {

struct KeyPair {
    int library;
    uint8_t app;
};
// KEYRetTable: searched in full; the last pair that matches wins.
const KeyPair KEYRetTable[24] = {
    {2, '1'},  {3, '2'},   {4, '3'},   {5, '4'},  {6, '5'},   {7, '6'},   {8, '7'},  {9, '8'},
    {10, '9'}, {11, '0'},  {102, 21},  {139, 20}, {69, 7},    {103, 5},   {108, 6},  {223, 27},
    {14, 8},   {28, 13},   {59, 1},    {60, 2},   {61, 3},    {62, 4},    {240, 240}, {116, 116},
};

// Starts at 0 and is never read back from the device, so the first change counts from 0.
int temp = 0;  // the user buzzer frequency

const char kBuzzerEnable[] = "/sys/devices/platform/keypad/buzzer_keypad_enable";
const char kBuzzerVolume[] = "/sys/devices/platform/keypad/buzzer_keypad_volume";
const char kBuzzerFreq[] = "/sys/devices/platform/keypad/buzzer_user_freq";

// Writes text to a sysfs file: the open error, or the close result.
int write_sysfs(const char *path, const char *text, size_t len) {
    int fd = dev_open(path, O_WRONLY);
    if (fd < 0) return fd;
    ssize_t w = dev_write(fd, text, len);
    (void)w;
    return dev_close(fd);
}

bool register_operation() {
    return vq_TransactionType.origin != 0 && _TermConfig &&
           (_TermConfig->PcPosProtocol == 4 || _TermConfig->PcPosProtocol == 5) &&
           SSP1126Operation.load() == 255;
}

}  // namespace

uint8_t VqMapKey(int code) {
    // 30 is not in the table and passes unchanged. A code without a pair gives 0, while 223 gives
    // 27, the ESC that the wait loops test for.
    if (code == 30) return 30;
    uint8_t app = 0;
    for (const KeyPair &p : KEYRetTable)
        if (p.library == code) app = p.app;
    return app;
}

int vqKeypad_mapToPosKey(uint8_t app_code) {
    int code = 0;
    for (const KeyPair &p : KEYRetTable)
        if (p.app == app_code) code = p.library;
    return code;
}

// The sense is turned round: 0 means a key waits, 255 means none.
int VqNoChqkbhit(void) { return QelHasKey() == 1 ? 0 : 255; }

uint8_t VqNoChqGetkey(void) {
    int code = QelGetKey();
    return code < 0 ? 255 : VqMapKey(code);
}

int Vqkbhit(void) {
    int k = VqNoChqkbhit();
    if (!register_operation()) return k;
    if (_TermConfig->PcPosMedium == 1) {
        // While is_block_RS232 is set, medium 1 is not polled at all; the serial check belongs to
        // the other media.
        if (is_block_RS232.load() == 0 && SSP1126LanReceiveEvent(nullptr) == 0) {
            // Tells the next Vqgetkey to look at the register's message before the keyboard.
            SSP1126CancleRequest = 255;
            return 0;
        }
    } else if (SSP1126RS232CheckEvent() == 0) {
        SSP1126CancleRequest = 255;
        return 0;
    }
    return k;
}

uint8_t Vqgetkey(void) {
    if (SSP1126CancleRequest.load() != 0 && SSP1126Operation.load() == 255 && _TermConfig) {
        uint8_t proto = _TermConfig->PcPosProtocol, medium = _TermConfig->PcPosMedium;
        bool examine = ((proto == 4 || proto == 5) && medium == 1 && is_block_RS232.load() == 0) ||
                       (proto == 4 && medium != 1);
        if (examine) {
            // Type 8 is handed out as ESC, so every loop that watches for ESC also stops for the
            // register. The request stays set in that case; any other type clears it.
            if (SSP1126IdentifyMsgType(2) == 8) return 27;
            SSP1126CancleRequest = 0;
        }
    }
    // Also reached after a register event that was no cancel, when perhaps no key is down; a
    // negative library answer then becomes 255.
    return VqNoChqGetkey();
}

void Vqkbflush(void) { QelClearKey(); }

int OpenKeyboard(const char *path) {
    gfd = dev_open(path, O_RDWR);
    return gfd;
}

void CloseKeyboard(void) {
    if (gfd >= 0) dev_close(gfd);
    gfd = -1;
}

void Vqkblight(uint8_t on) { OsKbBacklight(on ? 1 : 0); }

void Vqkbmute(uint8_t on) {
    int fd = dev_open(kBuzzerEnable, O_WRONLY);
    // If the switch cannot be opened, the back light is left alone too.
    if (fd < 0) return;
    ssize_t w = dev_write(fd, on ? "1" : "0", 1);
    (void)w;
    dev_close(fd);
    Vqkblight(on);
}

int VqChangeVolume(int level) {
    char text[16];
    int n = snprintf(text, sizeof text, "%d", level);
    return write_sysfs(kBuzzerVolume, text, static_cast<size_t>(n));
}

int ChangeFrequnceVolume(int step, int up) {
    // Worked out in 64 bits so that neither the sum nor the negated step can overflow, then held
    // to 0 to 500000: 200 lowered by 300 gives 0.
    long long v = static_cast<long long>(temp) + (up ? step : -static_cast<long long>(step));
    temp = static_cast<int>(v < 0 ? 0 : v > 500000 ? 500000 : v);
    char text[16];
    int n = snprintf(text, sizeof text, "%d", temp);
    // The new frequency is kept in temp even if this write fails, so the next step counts from it.
    return write_sysfs(kBuzzerFreq, text, static_cast<size_t>(n));
}

// ---- magnetic-stripe reader ----

int VqMagOpen(void) {
    OsMsrClose();
    return OsMsrOpen() == 0 ? 0 : -1;
}

void VqMagClose(void) { OsMsrClose(); }

void VqMagReset(void) { OsMsrReset(); }

// As with Vqkbhit, 0 is the positive answer.
int VqMagSwiped(void) { return OsMsrSwiped() == 1 ? 0 : 255; }

int VqMagRead(char *track1, char *track2, char *track3) {
    ST_MSR_TRACK t[3];
    memset(t, 0, sizeof t);
    if (OsMsrRead(&t[0], &t[1], &t[2]) != 0) return 0;
    char *out[3] = {track1, track2, track3};
    // The callers' buffers hold the ISO/IEC 7811 maximum of each track and a NUL.
    const uint32_t max[3] = {VQ_TRACK1_MAX, VQ_TRACK2_MAX, VQ_TRACK3_MAX};
    int mask = 0;
    for (int i = 0; i < 3; ++i) {
        if (t[i].iStatus != 0) continue;
        // One bit per good track: tracks 1 and 3 readable give 1 + 4 = 5. The bit is set even when
        // the caller passed no buffer for that track.
        mask |= 1 << i;
        if (!out[i]) continue;
        uint32_t n = t[i].uiLen;
        // Cut first to what the record can hold, then to what the caller can; each buffer needs
        // one byte more than its maximum for the NUL.
        if (n > sizeof t[i].aucData) n = sizeof t[i].aucData;
        if (n > max[i]) n = max[i];
        memcpy(out[i], t[i].aucData, n);
        out[i][n] = '\0';
    }
    return mask;
}
