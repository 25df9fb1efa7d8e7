// The shutdown and screen-saver socket: one command word per connection from the system service
// daemon (power events, screen-saver switches, reboot and power-off questions).
#pragma once

#define PED_SHUTDOWN_PATH "/tmp/PED_SHUTDOWN_SERVER"
// Each of the six receive attempts of a connection waits at most this long for the word.
#define PED_SHUTDOWN_RECV_TIMEOUT_MS 500
#define PED_SHUTDOWN_RECV_TRIES 6

// Body of the detached server thread; ends only when the set-up or accept fails.
void *ped_shutdown_t(void *arg);
// Starts the screen-saver thread and the server thread (both detached); 0 or -1.
int PedStartShutdownServer(void);
