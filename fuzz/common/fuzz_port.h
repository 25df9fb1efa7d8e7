// An in-process serial port for the device layer's fuzz targets: the platform's port, timer and
// sleep calls, defined here so that they win over the shared library's. Every port serves the
// fuzzer's bytes in order; a read when they are used up brings nothing and lets its time-out pass
// on a pretend clock, so the receivers' waits end at once. A pause of the fuzzing thread itself
// (usleep: the keypad's empty answer, a poll loop's rest) passes on that clock too, so a box that
// waits for a key no one presses costs what its code costs, not seconds. Include in exactly one
// source file.
#pragma once

#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "korva.h"
#include "mstandin/charge.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mui/idle.h"

namespace fuzzport {
inline const uint8_t *g_data = nullptr;
inline size_t g_size = 0, g_pos = 0;
inline uint32_t g_clock_ms = 0;
// Set on the thread that runs the inputs (by reset): its pauses pass on the pretend clock. The
// UI library's own thread keeps real pauses.
inline thread_local bool t_pretend_pauses = false;
// Results a port-13 read gives instead of bytes while any are queued (-3418, -3403, ...).
inline int g_usb_codes[4] = {0, 0, 0, 0};
inline int g_usb_code_count = 0;

inline void reset(const uint8_t *data, size_t size) {
    g_data = data;
    g_size = size;
    g_pos = 0;
    g_clock_ms = 0;
    t_pretend_pauses = true;
    g_usb_code_count = 0;
    standin_charge::reset();
    standin_ecr::reset();
    pedIsActive = 1;
    pinpad_hasClessModule = 0;
    pinpad_hasMsrModule = 0;
}
}  // namespace fuzzport

extern "C" {

int OsPortOpen(int, const char *) { return 0; }
int OsPortClose(int) { return 0; }
int OsPortReset(int) { return 0; }
int OsPortSend(int, const void *data, int len) { return (len > 0 && !data) ? ERR_OS_BAD_ARG : 0; }

int OsPortRecv(int port, void *buf, int len, int timeout_ms) {
    using namespace fuzzport;
    if (len == 0) return 0;
    if (!buf || len < 0 || timeout_ms < 0) __builtin_trap();  // the callers never ask so
    if (port == 13 && g_usb_code_count > 0) {
        int code = g_usb_codes[0];
        memmove(g_usb_codes, g_usb_codes + 1, sizeof g_usb_codes - sizeof g_usb_codes[0]);
        --g_usb_code_count;
        return code;
    }
    size_t n = std::min(static_cast<size_t>(len), g_size - g_pos);
    // A length byte of the input's own choosing would steer the chunking: serve what is asked.
    if (n) memcpy(buf, g_data + g_pos, n);
    g_pos += n;
    if (n < static_cast<size_t>(len)) g_clock_ms += static_cast<uint32_t>(std::max(timeout_ms, 100));
    return static_cast<int>(n);
}

int OsTimerSet(ST_TIMER *t, uint32_t ms) {
    t->uiStart = fuzzport::g_clock_ms;
    t->uiTimeout = ms;
    t->uiState = 1;
    return 0;
}

int32_t OsTimerCheck(const ST_TIMER *t) {
    if (!t || !t->uiState) return ERR_OS_BAD_ARG;
    // Each look at a timer passes 10 ms, as the keypad's empty answer would: a message box that
    // waits for a key no one presses ends its wait.
    fuzzport::g_clock_ms += 10;
    uint32_t elapsed = fuzzport::g_clock_ms - t->uiStart;
    return elapsed >= t->uiTimeout ? ERR_OS_BAD_ARG : static_cast<int32_t>(t->uiTimeout - elapsed);
}

void OsSleep(uint32_t ms) { fuzzport::g_clock_ms += ms; }

int usleep(useconds_t us) {
    if (fuzzport::t_pretend_pauses) {
        fuzzport::g_clock_ms += static_cast<uint32_t>(us / 1000);
        return 0;
    }
    struct timespec ts = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    return nanosleep(&ts, nullptr);
}

}  // extern "C"
