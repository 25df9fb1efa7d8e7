// The connect-to-host routine and the dial-up progress check (see mhost/callcenter.h).
#include "mhost/callcenter.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/termconfig.h"
#include "hosttext.h"
#include "korva.h"
#include "korva_standins_tms1.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqsys.h"
#include "mhost/comms.h"
#include "mcore/appstate.h"
#include "mstandin/network.h"
#include "mui/msgbox.h"
#include "syscore/properties.h"

// Connects the terminal to the host and follows the progress of a dial-up call. CalltoCenter and
// CalltoCenter_QR share call(), which checks SIM or Wi-Fi by connection type, resets the
// communication layer, connects and, on failure, retries once or tests the network with a ping,
// depending on the type. VqCheckModem polls the modem and redials with the second number. The two
// share g_sGlVars.dialAttempt, which call() clears before connecting and VqCheckModem sets to 1
// before redialling after a failure.
pthread_t thid_CallToCenterEvent;

namespace {

constexpr int kEsc = 27;
constexpr int kEnter = 13;

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
// As call() uses it, type 5 needs a SIM, 6 goes through the Wi-Fi checks, and 7 can work with
// either.
int type() { return cfg()[584]; }
int preferred() { return cfg()[406]; }
// Low byte first: 60 09 in hex gives 0960, which is 2400.
uint16_t le16(int off) { return static_cast<uint16_t>(cfg()[off] | cfg()[off + 1] << 8); }
std::string text16(int off) {
    return std::string(reinterpret_cast<const char *>(cfg() + off), strnlen(reinterpret_cast<const char *>(cfg() + off), 16));
}

// An empty IMSI does not count as foreign, so a SIM that has not been read passes this test.
bool foreign_sim() { return g_strSimIMSI[0] != '\0' && strncmp(g_strSimIMSI, "432", 3) != 0; }

// A message page: a title and lines, until ENTER or ESC or 5 s without a key.
void page(const char *title_en, const char *title_fa, std::initializer_list<std::pair<const char *, const char *>> lines) {
    MessagePage p;
    memset(&p, 0, sizeof p);
    snprintf(p.title, sizeof p.title, "%s", hosttext::pick(title_en, title_fa).c_str());
    int i = 0;
    for (auto &l : lines) {
        snprintf(p.lines[i], sizeof p.lines[i], "%s", hosttext::pick(l.first, l.second).c_str());
        ++i;
    }
    MSG_DisplayMessage(&p, 0, 5);
}

// The Wi-Fi checks of step 3 (names: only the full check of CalltoCenter).
int wifi_checks(bool names) {
    int check = VQWifiCheck();
    bool reconnect = check != 0;
    if (!reconnect && names && VqModelCode() == 5) {
        bool known = false;
        char now[34];
        VqWifi_ConnectedEssid(now);
        if (now[0] != '\0') {
            for (int k = 0; k < 3 && !known; ++k) known = strcmp(now, VqWifi_SavedName(k)) == 0 && now[0];
            known = known || strncmp(now, stWifiApNow.essid, sizeof stWifiApNow.essid) == 0;
        }
        // An empty network name also ends up here as not known. The terminal then joins its last
        // access point again instead of staying on a network that is neither saved nor the current
        // choice.
        if (!known) {
            VqWifi_ClearConnectedEssid();
            reconnect = true;
        }
    }
    if (reconnect && VqWifi_ConnectLastAp(1, 0) <= 0) return -1198;
    return 0;
}

// Returns 0 when connected, -1 when Wi-Fi is not set up or the reset failed, -2 for a SIM that
// cannot be used, -1198 when the last access point is not joined, -3 after a failed ping,
// otherwise the connect routine's own result.
int call(bool qr) {
    const int t = type();
    if (t == 5 && foreign_sim()) return -2;
    if (t == 5 && StateSimCart != 0) return -2;
    if (t == 6) {
        if (!qr && VqWifi_SavedCount() == 0) {
            page("Error", "خطا", {{"", ""}, {"WIFI is not selected", "واي فاي انتخاب نشده است"}});
            return -1;
        }
        int r = wifi_checks(!qr);
        if (r != 0) return r;
    }
    int reset = COMMS_Reset();
    if (!qr && reset != 0) {
        const bool saved = VqWifi_SavedCount() > 0;
        if (t == 7 && !g_ucSimExist && !saved) {
            page("Error", "خطا",
                 {{"WIFI is not selected", "واي فاي انتخاب نشده"}, {"and SIM is not", "و سيمکارت در کارتخوان"},
                  {"inserted", "قرار ندارد"}});
        } else if (t == 5 && !g_ucSimExist) {
            page("Error", "خطا", {{"", "عدم وجود"}, {"No SIM", "سيمکارت"}});
        } else if (t != 6 && saved) {
            // no message
        } else {
            page("Error", "خطا", {{"", ""}, {"WIFI is not selected", "واي فاي انتخاب نشده است"}});
        }
        return -1;
    }
    if (t == 5 || preferred() == 5 || (!qr && t == 3)) hosttext::notice("Connecting", "برقراري ارتباط", false);
    // Type 7 is tested only here, after the reset, and only while Wi-Fi is not connected; with
    // Wi-Fi up a foreign SIM does not matter.
    if (t == 7 && IsWifiConnectedInDual.load() != 1 && foreign_sim()) return -2;
    const std::string number = text16(21);
    g_sGlVars.dialAttempt = 0;
    int r = qr ? COMMS_Connect_QR(number.c_str(), 0) : COMMS_Connect(number.c_str(), 0);
    // One retry after the radio is powered and set up again. Its result is final, so the ping test
    // below is not reached on this path.
    if (r != 0 && (t == 5 || preferred() == 5)) {
        OsWlSwitchPower(1);
        VqGPRSInit();
        COMMS_Reset();
        COMMS_Init();
        g_sGlVars.dialAttempt = 0;
        return qr ? COMMS_Connect_QR(number.c_str(), 0) : COMMS_Connect(number.c_str(), 0);
    }
    if (r == 0) return 0;
    if (t == 1 || (t == 3 && preferred() == 1)) {
        hosttext::notice("Check Connection", "بررسي ارتباط", false);
        OsNetGetRoute();
        // A ping that gets through shows that the network works, so the connect error itself is
        // returned. Otherwise the notice waits for ENTER or ESC and the result is -3.
        if (OsNetPing(CallCenterPingAddress(), 3000) == 0) return r;
        hosttext::notice("Check the network", "شبکه را کنترل کنيد", true);
        for (;;) {
            int key = Vqgetkey();
            if (key == kEnter || key == kEsc) break;
            if (qr) hosttext::notice("Check the network", "شبکه را کنترل کنيد", true);
        }
        return -3;
    }
    return r;
}

void *thread_main(void *) {
    CalltoCenter();
    return nullptr;
}

// Vqkbhit returns 0 when a key is waiting. The key is taken off the queue even when it is not ESC.
bool esc_waiting() { return Vqkbhit() == 0 && Vqgetkey() == kEsc; }

}  // namespace

const char *CallCenterPingAddress(void) {
    // One buffer per thread: the next call on the same thread overwrites the text returned before.
    static thread_local char addr[PROP_VALUE_MAX];
    property_get("persist.sys.net.pingaddr", addr, "8.8.8.8");
    return addr;
}

extern "C" {

int CalltoCenter(void) { return call(false); }
int CalltoCenter_QR(void) { return call(true); }

int FN_Run_CalltoCenterThread(void) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached, so the thread id must not be joined; the result of CalltoCenter is not passed back
    // to the starter.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int r = pthread_create(&thid_CallToCenterEvent, &attr, thread_main, nullptr);
    pthread_attr_destroy(&attr);
    return r;
}

int VqCheckModem(int) {
    if (VqModemCheck() == 0) return 0;
    VqTimerSet(0, 2000);
    if (g_sGlVars.dialAttempt)
        hosttext::notice("Second Connecting", "برقراري ارتباط دوم", false);
    else
        hosttext::notice("First Connecting", "برقراري ارتباط اول", false);
    int failures = 0;
    bool redialled = false;
    const std::string second = text16(37);
    const int speed = le16(54);
    for (;;) {
        int st = VqModemCheck();
        bool failed = false;
        if (st == 0) return 0;
        // While the call is still in progress, polling goes on until ESC or the end of timer 0,
        // which is then handled as status 5, no response.
        if (st == 10 || st == 254) {
            if (esc_waiting()) return 128;
            if (VqTimerCheck(0) != 0) continue;
            st = 5;
        }
        if (st == 2 || st == 3 || st == 51) {
            hosttext::notice("Check the Line", "تلفن را کنترل کنيد", true);
            VqTimerSet(0, 100);
            while (VqTimerCheck(0) != 0) {
                if (Vqkbhit() == 0) {
                    if (Vqgetkey() == kEsc) return 128;
                    break;
                }
                VqDelayMs(20);
            }
            VqOnHook();
            VqDelayMs(2000);
            failed = true;
        } else if (st == 5) {
            hosttext::notice("No Response", "پاسخي دريافت نشد", true);
            VqOnHook();
            VqDelayMs(2000);
            failed = true;
        } else if (st == 13) {
            hosttext::notice("Line is Busy", "اشغالي خطوط", true);
            VqOnHook();
            VqDelayMs(2000);
            failed = true;
        } else if (st == 11) {
            // The first status 11 of a first attempt dials the second number without counting as a
            // failure. dialAttempt stays 0 here, so redialled is what stops a second free redial.
            if (g_sGlVars.dialAttempt == 0 && !redialled) {
                VqOnHook();
                VqModemReset();
                VqModemDial(speed, second.c_str(), 0);
                redialled = true;
                continue;
            }
            failed = true;
        } else {
            hosttext::notice("Connection Error", "عدم ارتباط با مرکز", true);
            VqOnHook();
            VqDelayMs(2000);
            failed = true;
        }
        if (failed) {
            // Busy followed by no response, for example, makes two failures: the first redials
            // with the second number, the second ends with 128, the same result as ESC.
            if (++failures >= 2) return 128;
            g_sGlVars.dialAttempt = 1;
            hosttext::notice("Second Connecting", "برقراري ارتباط دوم", false);
            VqModemReset();
            VqModemDial(speed, second.c_str(), 0);
        }
    }
}

}  // extern "C"
