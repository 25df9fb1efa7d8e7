// Device start-up and restart (mdevice/vqstart.h).
#include "mdevice/vqstart.h"

#include <unistd.h>

#include "core/termconfig.h"
#include "korva.h"
#include "korva_standins_tms1.h"
#include "mcore/language.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "mpinpad/link.h"
#include "mui/msgbox.h"
#include "tms/kestrum.h"

namespace {
// Brings the terminal's devices up at start, opens the barcode port when configured, restarts the
// terminal and writes the modem settings. Start-up and restart are separate entry points that
// share little beyond the configuration bytes and the language, which picks the message texts. The
// restart enables the power key first and, if the user gives up, hands it back to the configured
// setting.
uint8_t g_gesture[28];

bool persian() { return _TerminalLanguage.load() == 0; }

// Reads low byte first: bytes 44 and 1 give 300. Without a configuration the result is 0, which
// leaves the barcode port closed.
uint16_t cfg_u16(int offset) {
    if (!_TermConfig) return 0;
    const auto *b = reinterpret_cast<const uint8_t *>(_TermConfig);
    return static_cast<uint16_t>(b[offset] | b[offset + 1] << 8);
}

uint8_t cfg_byte(int offset) {
    return _TermConfig ? reinterpret_cast<const uint8_t *>(_TermConfig)[offset] : 0;
}

constexpr int kEsc = 27;
}  // namespace

void *gesture = g_gesture;

// A failing device does not stop the sequence: the rest is still opened, and -1 only says that at
// least one checked step failed.
int VqSystemInit(void) {
    int result = 0;
    OsRegSetValue("persist.sys.sound.volume", "0");
    if (DevPrinter_Open() != 0) result = -1;
    if (DevPrinter_OpenFont("kibtahoma.ttf") != 0) result = -1;
    VqPrnInit();
    if (VqDisplayInit() < 0) result = -1;
    VqDisplayGif(0, 1);
    if (OpenKeyboard("/dev/keypad") < 0) result = -1;
    VqMagOpen();
    Display_SetGeometry(Display_Size_Types.screenWidth);
    VqInitScreenSaver();
    VqLogoInit();
    return result;
}

void VqInitBarcodePort(void) {
    if (cfg_u16(660) != 1) return;
    int port = cfg_u16(662);
    // Closing first lets this be called again while the port is already open.
    OsPortClose(port);
    // Port 13 is opened without line settings.
    OsPortOpen(port, port == 13 ? nullptr : "9600,8,n,1");
    OsPortReset(port);
}

int VqReboot(uint8_t hang) {
    VqSetPowerKeyEnableStatus(1);
    if (persian())
        MSG_Generator("\xd1\xc7\xe5 \xc7\xe4\xcf\xc7\xd2\xed \xe3\xcc\xcf\xcf",
                      "\xe1\xd8\xdd\xc7 \xd5\xc8\xd1 \x98\xe4\xed\xcf ...", nullptr, "\x81\xed\xdb\xc7\xe3",
                      nullptr, 1);
    else
        MSG_Generator("Rebooting", "Please Wait", nullptr, "Message", nullptr, 1);
    VqBeef(1, 50);
    if (cfg_byte(665) == 1) ExReset();  // the pad first; its result does not stop the restart
    OsWlSwitchPower(0);
    int r = OsReboot();
    // With hang set this function does not return, whatever OsReboot gave.
    if (hang) {
        if (persian())
            MSG_Generator("\xca\xd1\xe3\xed\xe4\xc7\xe1 \xd1\xc7 \xe3\xcc\xcf\xcf\xc7",
                          "\xd1\xc7\xe5 \xc7\xe4\xcf\xc7\xd2\xed \x98\xe4\xed\xcf", nullptr,
                          "\x81\xed\xdb\xc7\xe3", nullptr, 2);
        else
            MSG_Generator("Rebooting", "Rebooting", nullptr, "Message", nullptr, 2);
        // The restart (the platform's or the user's) ends the process; until then sleep.
        for (;;) pause();
    }
    // Runs only when the restart was refused. Every 500 ms a non-zero Vqkbhit tries again; on zero
    // a key is read, and only Esc gives up, returning the last error.
    while (r != 0) {
        VqDelayMs(500);
        if (Vqkbhit() != 0) {
            r = OsReboot();
            continue;
        }
        if (Vqgetkey() == kEsc) {
            // Undoes the enabling at the top, since the terminal keeps running.
            VqSetPowerKeyEnableStatusByTermConfig();
            return r;
        }
    }
    return r;
}

void VQSetIniConfigFile(void) {
    static const char *const kKeys[][2] = {
        {"Modem.Timeout", "4"},     {"Modem.Para.DP", "0"},       {"Modem.Para.CHDT", "64"},
        {"Modem.Para.DT1", "20"},   {"Modem.Para.DT2", "5"},      {"Modem.Para.HT", "100"},
        {"Modem.Para.WT", "6"},     {"Modem.Para.SSETUP", "231"}, {"Modem.Para.DTIMES", "1"},
        {"Modem.Para.Timeout", "0"}, {"Modem.Para.ASMODE", "208"},
    };
    for (auto &kv : kKeys) KestrumWriteVar(kv[0], kv[1]);
}
