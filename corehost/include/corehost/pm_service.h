// The power-event socket "/tmp/pm_socket": local programs hold vetoes against sleep, the
// screensaver and power-off, and ask to be told of power events.
//
// Client to server: "@" followed directly by a command word ("request_broadcast",
// "forbid_sleep", "allow_sleep", "forbid_screensaver", "allow_screensaver", "forbid_poweroff",
// "allow_poweroff"); several may come in one write, other bytes are ignored, nothing is answered.
// Server to client: "@PM=<n>" and a NUL byte for each event, to clients that asked for them.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace corehost {

constexpr const char *kPmSocketPath = "/tmp/pm_socket";
constexpr int kPmMaxClients = 255;
constexpr size_t kPmMessageSize = 6;

enum PmEvent {
    PM_MSG_ENTER_SLEEP = 1,
    PM_MSG_EXIT_SLEEP = 2,
    PM_MSG_ENTER_SCREENSAVER = 3,
    PM_MSG_EXIT_SCREENSAVER = 4,
    PM_MSG_ENTER_POWEROFF = 5,
    PM_MSG_BATTERY_ABNORMAL = 6,
    PM_MSG_BATTERY_LOW_VOLTAGE = 7,
    PM_MSG_GOING_TO_REBOOT = 8,
};

// Veto kinds of pm_query_lock.
enum PmLockKind { PM_LOCK_SLEEP = 0, PM_LOCK_SCREENSAVER = 1, PM_LOCK_POWEROFF = 2 };

// One client's flags.
struct PmClientFlags {
    uint8_t forbid_sleep = 0;
    uint8_t forbid_screensaver = 0;
    uint8_t forbid_poweroff = 0;
    uint8_t want_broadcast = 0;
};

// Applies the commands found in one read of n bytes to flags. An "@" in the last byte, and a
// word cut by the end of the read, are not commands.
void pm_scan_commands(const char *buf, size_t n, PmClientFlags *flags);

// Starts the server thread: 0, or -1 when it cannot be created.
int pm_service_start();
// 1 when any client holds the veto of kind, 0 when none does, -1 for an unknown kind.
int pm_query_lock(int kind);
// Sends event n (1 to 8) to every client that asked for broadcasts: 0, or -1 for another n.
int pm_broadcast_event(int n);
// Connected clients (tests).
int pm_client_count();

}  // namespace corehost
