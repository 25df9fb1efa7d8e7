// tessard: the PIN-entry daemon. Brings the PED up in a fixed order, starts the background
// threads and the key manager, then serves requests (ped_daemon_main.cpp).
#include "ped_daemon_main.h"

int main() { return PedDaemonMain(); }
