// Reboot and reboot broadcast through the power manager's binder service "drovak.system.pm".
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "os/os_calls.h"
#include "platform_os/os_sysreq.h"
#include "syscore/plat.h"
#include "syscore/binder.h"
#include "syscore/logger.h"

namespace {

constexpr const char *kTag = "tessard";
constexpr const char *kPmService = "drovak.system.pm";
constexpr int64_t kBroadcastGap = 120;

// Held over the whole transaction, from the service lookup to the reply, so requests to the power
// manager run one at a time.
pthread_mutex_t g_pm_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int64_t> g_next_broadcast{0};  // boot-clock seconds

int pm_call(uint32_t code, const char *fname) {
    int result;
    pthread_mutex_lock(&g_pm_lock);
    BinderState *bs = binder_global_bs();
    uint32_t handle = svcmgr_get_service(bs, 0, kPmService);
    if (!handle) {
        __android_log_print(4, kTag, "%s: Failed to connect to service", fname);
        result = -1014;
    } else {
        alignas(8) char data[4096];
        BinderIo msg, reply;
        bio_init(&msg, data, sizeof data, 4);
        if (binder_call(bs, &msg, &reply, handle, code) != 0) {
            __android_log_print(4, kTag, "%s: binder_call failed", fname);
            result = -1014;
        } else {
            // The result is read before binder_done, which gives the reply's buffer back.
            result = static_cast<int>(bio_get_uint32(&reply));
            binder_done(bs, &msg, &reply);
        }
    }
    pthread_mutex_unlock(&g_pm_lock);
    // Two of the service's results are translated to the program's codes; others, 0 included, pass
    // unchanged.
    if (result == 13) return -2207;
    if (result == 16) return -1005;
    return result;
}

}  // namespace

extern "C" int OsReboot(void) {
    // Taken before the request, so the wait compares against the state from before the reboot was
    // asked for.
    int64_t mark = plat_reboot_mark();
    int r = pm_call(1, "OsReboot");
    plat_calllog("OsReboot", r, "%s", "");
    if (r == 0) plat_await_reboot(mark);  // the terminal goes down
    return r;
}

extern "C" int broadcast_by_pm(void) {
    struct timespec ts;
    if (plat_clock_gettime(CLOCK_BOOTTIME, &ts) == 0) {
        int64_t now = ts.tv_sec;
        // A broadcast at second 1000 moves the limit to 1120, so one at 1119 is refused. A thread
        // that loses the exchange gets the winner's limit in allowed and is tested again. The
        // limit moves before the call, so a failed broadcast uses up the interval too.
        int64_t allowed = g_next_broadcast.load();
        // Check and set in one step, so two threads cannot both pass.
        do {
            if (now < allowed) {
                __android_log_print(4, kTag, "Only one broadcast in two minutes\n");
                plat_calllog("broadcast_by_pm", -1, "%s", "");
                return -1;
            }
        } while (!g_next_broadcast.compare_exchange_weak(allowed, now + kBroadcastGap));
    }
    int r = pm_call(4, "broadcast_by_pm");
    plat_calllog("broadcast_by_pm", r, "%s", "");
    return r;
}

// The caller flushes the file systems first (OsSysSync), as the terminal's power-off does too.
extern "C" int OsPowerOff(void) {
    int r = OsSysPowerOff();
    plat_calllog("OsPowerOff", r, "%s", "");
    // Waits only if the request was accepted; a refusal returns to the caller at once.
    if (r == 0) OsSysAwaitPowerOff();
    return r;
}
