// tessard: the PIN-entry daemon.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "ped_components.h"
#include "ped_daemon/ped_ipc.h"
#include "ped_log.h"
#include "ped_session.h"

int main() {
    umask(077);
    signal(SIGPIPE, SIG_IGN);
    if (property_init() != 0) PedLog("ERR: property init fail\n");
    char level[92];
    property_get("ro.fac.drovak_debug_level", level, "0");
    g_ucSecurityLevel = static_cast<unsigned char>(atoi(level));
    PedLog("INFO: security_level = %d", g_ucSecurityLevel);
    PedRegisterSessionSwitches();
    return init_socket_server() == 0 ? 0 : 1;
}
