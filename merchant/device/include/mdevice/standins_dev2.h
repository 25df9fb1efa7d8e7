/* Stand-ins for neighbours of the screen layer that have not joined the application, with the
 * names and types of the real ones. Delete each when its owner lands: g_ucScreenSaverFlag (the
 * UI framework's power-event thread), IsInIdle (the start-up and idle loop). */
#pragma once

#include <stdint.h>

#include <atomic>

/* 1 while the platform's screen saver is active. */
extern std::atomic<uint8_t> g_ucScreenSaverFlag;
/* 1 while the idle screen is shown. */
extern std::atomic<uint8_t> IsInIdle;
