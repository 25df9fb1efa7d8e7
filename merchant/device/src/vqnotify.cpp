// Beep-and-light notifications, the light sequence, the printer check and the Cancel callback.
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/termconfig.h"
#include "core/termshared.h"
#include "mcore/language.h"
#include "mcore/trntype.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "mstandin/ecr.h"
#include "mui/idle.h"
#include "mui/msgbox.h"

namespace {

constexpr int kKeyEnter = 13, kKeyCancel = 27;

// Read on the notification thread: a shared field of the configuration (core/termshared.h).
bool fail_beep_on() { return TermConfig_SharedLe16(offsetof(TerminalConfig, failBeep)) == 1; }

bool persian() { return _TerminalLanguage.load() == 0; }

void check_printer_box() {
    if (persian()) MSG_Generator(nullptr, "\x81\xd1\xed\xe4\xca\xd1\x20\xd1\xc7\x20\x8d\x98\x20\x98\xe4\xed\xcf", nullptr, "\xce\xd8\xc7", 0, 2);
    else MSG_Generator(nullptr, "Check the Printer", nullptr, "Error", 0, 2);
}

}  // namespace

extern "C" {

void VqPiccLight(uint8_t, uint8_t) {}

}  // extern "C"

namespace {

// The pattern, with the failed-transaction beep as read once by the caller.
void play(unsigned char pattern, bool on) {
    switch (pattern) {
    case 1:
        VqBeef(3, 70);
        VqDelayMs(10);
        VqBeef(1, 100);
        break;
    case 2:
        if (on) {
            VqBeef(2, 100);
            VqDelayMs(10);
            VqBeef(3, 150);
            VqDelayMs(10);
            VqBeef(4, 180);
        }
        VqPiccLight(2, 1);
        break;
    case 3:
        if (on) VqBeef(6, 500);
        VqPiccLight(1, 1);
        break;
    case 4:
        if (on) VqBeef(4, 300);
        VqPiccLight(1, 1);
        break;
    case 5:
        VqBeef(4, 70);
        VqDelayMs(10);
        VqBeef(2, 100);
        VqPiccLight(4, 1);
        VqDelayMs(70);
        VqPiccLight(4, 0);
        break;
    case 6:
        VqBeef(4, 100);
        VqPiccLight(4, 1);
        VqDelayMs(70);
        VqPiccLight(4, 0);
        break;
    case 7:
        if (on) {
            VqBeef(6, 100);
            VqDelayMs(15);
            VqBeef(7, 130);
        }
        break;
    default:
        break;
    }
}

// Whether the pattern beeps or pauses (else it only sets lights).
bool takes_time(unsigned char pattern, bool on) {
    switch (pattern) {
    case 1: case 5: case 6: return true;
    case 2: case 3: case 4: case 7: return on;
    default: return false;
    }
}

// The patterns playing on threads of their own. Never destroyed: a pattern may still play while
// the program's statics go at its end.
struct Playing {
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
};
Playing &playing() {
    static Playing *p = new Playing;
    return *p;
}

void played() {
    Playing &p = playing();
    std::lock_guard<std::mutex> hold(p.lock);
    --p.count;
    p.ended.notify_all();
}

void *play_thread(void *pattern) {
    FN_Run_NotificationThread(pattern);
    played();
    return nullptr;
}

}  // namespace

extern "C" {

void NotificationAction_2(unsigned char pattern) { play(pattern, fail_beep_on()); }

void *FN_Run_NotificationThread(void *pattern) {
    NotificationAction_2(static_cast<unsigned char>(reinterpret_cast<uintptr_t>(pattern)));
    return nullptr;
}

int NotificationAction(unsigned char pattern) {
    // A pattern that neither sounds nor waits (2, 3, 4 and 7 with the failed-transaction beep off,
    // an unknown one) only sets lights: played here, without a thread for it.
    const bool on = fail_beep_on();
    if (!takes_time(pattern, on)) {
        play(pattern, on);
        return 0;
    }
    // Detached: nobody joins a notification, so its resources go when it ends.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    {
        std::lock_guard<std::mutex> hold(playing().lock);
        ++playing().count;
    }
    int r = pthread_create(&t, &attr, play_thread, reinterpret_cast<void *>(static_cast<uintptr_t>(pattern)));
    pthread_attr_destroy(&attr);
    if (r != 0) played();
    return r;
}

int NotificationAction_WaitPlayed(int timeout_ms) {
    Playing &p = playing();
    std::unique_lock<std::mutex> hold(p.lock);
    return p.ended.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&p] { return p.count == 0; }) ? 0 : -1;
}

void LEDDance(uint16_t s) {
    VqPiccLight(4, 0);
    VqPiccLight(2, 0);
    VqPiccLight(1, 0);
    VqPiccLight(8, 1);
    VqDelayMs(s);
    VqPiccLight(8, 0);
    VqPiccLight(4, 1);
    VqDelayMs(s);
    VqPiccLight(2, 1);
    VqPiccLight(4, 0);
    VqDelayMs(s);
    VqPiccLight(2, 0);
    VqPiccLight(1, 1);
    VqDelayMs(s);
    VqPiccLight(1, 0);
    VqDelayMs(s);
    for (uint8_t l : {4, 2, 1, 8}) VqPiccLight(l, 1);
    VqDelayMs(static_cast<uint16_t>(2 * s));  // the closing pause: two steps
    for (uint8_t l : {4, 2, 1, 8}) VqPiccLight(l, 0);
}

uint8_t CheckPrinter(uint8_t mode) {
    int status = VqPrnStatus();
    // A page went out without a text it should hold: that print failed, whatever the mode. The
    // caller says so ("Receipt not printed"); printing it again would lose the text again.
    if (status == VQPRN_TEXT_LOST && VqPrnTakeTextLost()) return 255;
    if (status == 42 || status == 58) {
        VqTimerSet(1, 60);
        if (persian())
            MSG_Generator("\x20\xc8\xc7\xca\xd1\xed\x20\xd6\xda\xed\xdd\x20\xc7\xd3\xca",
                          "\xe1\xd8\xdd\xc7\x20\xcf\xd3\xca\x90\xc7\xe5\x20\xd1\xc7\x20\xd4\xc7\xd1\x8e\x20\xe4\xe3\xc7\xed\xed\xcf",
                          nullptr, "\xce\xd8\xc7", 0, 2);
        else MSG_Generator("Battery voltage is low", "Please Plug terminal to adaptor", nullptr, "Error", 0, 2);
        while (VqTimerCheck(1) != 0) {
            if (Vqkbhit() == 0) {  // 0: a key waits
                uint8_t k = VqNoChqGetkey();
                if (k == kKeyEnter || k == kKeyCancel) break;
            } else {
                VqDelayMs(20);
            }
        }
        return 255;
    }
    if (status != 0 && mode == 0) {
        VqTimerSet(4, 200);
        check_printer_box();
        while (VqTimerCheck(4) != 0) {
            if (Vqkbhit() == 0) {
                Vqgetkey();
                if (VqPrnStatus() == 0) return 0;
            } else {
                VqDelayMs(20);
            }
        }
        return 255;
    }
    bool first = true;
    while (VqPrnStatus() != 0) {
        check_printer_box();
        uint8_t origin = vq_TransactionType.origin;
        if (first && (origin == 3 || origin == 4) && inOrderToWhenIWantTocancel.load()) {
            SSP1126_CancelOp(2);
            SSP1126Disconnect();
            SSP1126Operation = 0;
        }
        first = false;
        VqNoChqGetkey();
    }
    return 0;
}

void GeneralExit(void *key_event) {
    if (key_event && *static_cast<const int *>(key_event) == kKeyCancel) FN_Show_App_Idle();
}

}  // extern "C"
