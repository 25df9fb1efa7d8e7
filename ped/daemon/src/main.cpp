// tessard: the PIN-entry daemon.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "ped_components.h"
#include "ped_core/ped_security.h"
#include "ped_daemon/ped_ipc.h"
#include "ped_log.h"
#include "ped_session.h"

int main() {
    umask(077);
    signal(SIGPIPE, SIG_IGN);
    if (property_init() != 0) PedLog("ERR: property init fail\n");
    PedLog("INFO: security_level = %d", PedLoadSecurityLevel());
    PedRegisterSessionSwitches();
    return init_socket_server() == 0 ? 0 : 1;
}
