// The status-bar and power-event threads (mui/threads.h).
#include "mui/threads.h"

#include <pthread.h>

#include <atomic>

#include "korva.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqstatus.h"
#include "mstandin/ecr.h"
#include "mui/events.h"

// 1 from power event 3 until power event 4, as seen by checkPowerModePass.
std::atomic<uint8_t> g_ucScreenSaverFlag{0};

namespace {

// Starts a detached thread on the body; the creation result.
int start_detached(void (*body)(void)) {
    pthread_t t;
    int r = pthread_create(
        &t, nullptr,
        [](void *arg) -> void * {
            // The body travels as the thread's argument and is cast back to its own type before
            // the call.
            reinterpret_cast<void (*)(void)>(arg)();
            return nullptr;
        },
        reinterpret_cast<void *>(body));
    // Only a created thread is detached: after a failure t holds no valid handle.
    if (r == 0) pthread_detach(t);
    return r;
}

}  // namespace

int checkPowerModePass(void) {
    int ev = OsPmGetEvent(0);
    if (ev == 3) {
        // Event 4 does not clear these two flags; they stay set for the register link's listener.
        g_ucSspNetReconnectFlag = 1;
        g_ucSspNetReopenFlag = 1;
        g_ucScreenSaverFlag = 1;
        VqScrIdleAuto(1, 0);
    } else if (ev == 4) {
        g_ucScreenSaverFlag = 0;
        VqScrIdleAuto(1, 1);
    }
    return ev;
}

// Does not return. It takes one event per pass, so two waiting events are handled a second apart.
void checkPowerMode(void) {
    for (;;) {
        checkPowerModePass();
        OsSleep(1000);
    }
}

int FN_Run_StatusBarThreadSingle(void) { return start_detached(UpdateStatusbarNoloop); }
int FN_Run_StatusBarThread(void) { return start_detached(UpdateStatusbar); }
int FN_Run_PmGetEventThread(void) { return start_detached(checkPowerMode); }
