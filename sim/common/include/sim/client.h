// What a stand-in library uses to reach the simulated terminal.
//
// Nothing here allocates or makes a system call on the hot paths (sim_mono_ns, sim_wall_ns,
// sim_shm): the state page is mapped once and then read. Without a terminal root, or before the
// hub runs, the clocks are the PC's own and requests to the hub fail with -1.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/hubshm.h"

namespace sim {

// The mapped state page, or nullptr when there is no hub (retried at most every 200 ms).
const HubShm *shm();

// Simulated clocks, in nanoseconds.
int64_t mono_ns();  // monotonic, follows the simulated rate
int64_t wall_ns();  // Unix time of the simulated wall clock
int64_t boot_ns();  // time since the simulated terminal booted
// Sleeps until the simulated monotonic clock has advanced by ns (follows rate changes).
void sleep_ns(int64_t ns);
// Sleeps until the simulated monotonic clock reaches target_ns (a mono_ns() value).
void sleep_until_mono_ns(int64_t target_ns);

// Real monotonic clock of the PC.
int64_t real_mono_ns();

// ns * mul / div, truncated toward zero, without the 64-bit overflow of the plain product (a
// delta of days times a rate of thousands); 32-bit ARM has no 128-bit integers. div > 0.
int64_t scale_ns(int64_t ns, int64_t mul, int64_t div);

// One request to the hub: the words of a command line, as simctl sends them. Returns 0 when the
// hub answered OK, 1 when it answered with an error (body holds its text), -1 when there is no hub.
int hub_request(const std::vector<std::string> &words, std::string *body = nullptr);
// The same, to the hub that listens on socket_path (a test that drives several terminals).
int hub_request_at(const std::string &socket_path, const std::vector<std::string> &words,
                   std::string *body = nullptr);

// The hub's socket path, "<root>/sim/hub.sock" ("" without a root).
std::string hub_socket_path();

// Looks up a region that a hub module allocated; nullptr when it does not exist (yet).
void *shm_region(const char *name, uint32_t *size = nullptr);

// Call log: one line per stand-in call, "<time> <pid> <prog> <name>(<args>) = <result>".
// hot marks calls polled in tight loops; they are recorded only when the hub says so.
bool calllog_enabled(bool hot = false);
void calllog(const char *name, long result, const char *argfmt, ...)
    __attribute__((format(printf, 3, 4)));
void calllog_hot(const char *name, long result, const char *argfmt, ...)
    __attribute__((format(printf, 3, 4)));
// The timer checks, polled by every screen's loop: recorded only when the hub says "calllog
// timers", so that a test can see a loop read its timer after a step of the clock.
void calllog_timer(const char *name, long result, const char *argfmt, ...)
    __attribute__((format(printf, 3, 4)));

// The same with the arguments as a va_list (the platform's call-log port).
void calllog_v(bool hot, const char *name, long result, const char *argfmt, va_list ap)
    __attribute__((format(printf, 4, 0)));

void calllog_reset();

// Tests only: forget the mapping and cached descriptors (the root changed).
void client_reset();

// Tests only: a hub has just started; the next look at the shared page maps it at once instead
// of waiting out the back-off after an earlier failed try. A page already mapped stays.
void client_retry_now();

}  // namespace sim
