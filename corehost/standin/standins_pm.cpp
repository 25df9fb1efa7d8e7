// Stand-in for the power manager's service "drovak.system.pm" until the power-manager build
// fills pm_hooks: reboot and power-off requests that honour the power-event clients' vetoes,
// and the going-to-reboot broadcast. Its calls are in the call log.
#include "corehost/pm_service.h"
#include "corehost/services.h"
#include "platform_os/os_sysreq.h"
#include "syscore/plat.h"

namespace corehost {

PmHooks pm_hooks = {pm_interim_handler, nullptr, nullptr};

int pm_interim_handler(BinderState *, binder_transaction_data *txn, BinderIo *, BinderIo *reply,
                       void *) {
    uint32_t r;
    switch (txn->code) {
        case 1:  // reboot: root may override the vetoes
            r = pm_query_lock(PM_LOCK_POWEROFF) == 1 && txn->sender_euid != 0 ? kEBUSY : 0;
            if (r == 0 && OsSysReboot() != 0) r = kEBUSY;
            break;
        case 2:  // power off
            r = pm_query_lock(PM_LOCK_POWEROFF) == 1 ? kEBUSY : 0;
            if (r == 0 && OsSysPowerOff() != 0) r = kEBUSY;
            break;
        case 4:
            pm_broadcast_event(PM_MSG_GOING_TO_REBOOT);
            r = 0;
            break;
        default:
            r = kEINVAL;
            break;
    }
    plat_calllog("standin_pm_handler", static_cast<long>(r), "%u,%u", txn->code,
                 static_cast<unsigned>(txn->sender_euid));
    bio_put_uint32(reply, r);
    return 0;
}

}  // namespace corehost
