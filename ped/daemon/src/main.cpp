// tessard: the PIN-entry daemon.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "ped_components.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_security.h"
#include "ped_daemon/ped_ipc.h"
#include "ped_log.h"
#include "ped_session.h"
#include "ped_shutdown.h"

int main() {
    umask(077);
    signal(SIGPIPE, SIG_IGN);
    if (property_init() != 0) PedLog("ERR: property init fail\n");
    // The PED screen: the PIN screen of the PIN commands draws on it (-1015: not touch-only, the
    // soft keypad is not needed). ScrInit leaves it open with the devices; until the start-up
    // screens close it, they go back to the applications here.
    char mach[PROP_VALUE_MAX] = {0};
    property_get("ro.fac.mach", mach, "");
    PedScrSetModel(mach);
    if (int ret = ScrInit(); ret != 0 && ret != -1015) PedLog("ERR: main [ScrInit] iRet = %d", ret);
    ScrClose();
    PedLog("INFO: security_level = %d", PedLoadSecurityLevel());
    PedRegisterSessionSwitches();
    // The screen saver and the shutdown socket, so that the system service daemon is answered.
    PedStartShutdownServer();
    return init_socket_server() == 0 ? 0 : 1;
}
