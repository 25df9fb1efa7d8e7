// The pad's system commands (0xFF class 1): clock, timers, files, firmware, signatures, registry.
#include <string.h>

#include "mpinpad/link.h"
#include "request.h"

namespace {
// Wraps the pad's system commands as one-line calls. Each builds a request under its own command
// number, appends its items in the order the pad receives them, and runs it. An item that doesn't
// fit marks the request, and run() then returns PINPAD_ERR_TOO_LONG without sending.
pinpad_detail::ItemRequest System(uint8_t sub) { return pinpad_detail::ItemRequest(1, sub); }
}  // namespace

int ExSetTime(const uint8_t *clock) { return System(1).block(clock, 28).run(); }
// The buffer needs room for 28 bytes and is filled only on status 0.
int ExGetTime(uint8_t *clockOut) { return System(2).run(clockOut, 28); }
int ExTimerSet(uint8_t *timerOut, int32_t value) { return System(3).integer(value).run(timerOut, 12); }
// Takes the 12 bytes that ExTimerSet filled in, so that call must come first.
int ExTimerCheck(const uint8_t *timer) { return System(4).block(timer, 12).run(); }
// Integers travel high byte first: 250 goes out as 00 00 00 FA.
int ExBeep(int32_t a, int32_t b) { return System(5).integer(a).integer(b).run(); }
int ExInstallFile(const char *text1, const char *text2, int32_t value) {
    return System(6).text(text1).text(text2).integer(value).run();
}
int ExUninstallFile(const char *text, int32_t value) { return System(7).text(text).integer(value).run(); }
// The length is both sent to the pad and used as the cap on the copy into out.
int ExFirmwareGetVersion(uint8_t *out, int32_t length) {
    return System(8).integer(length).run(out, length);
}
int ExFirmwareUpgrade(const char *text) { return System(9).text(text).run(); }
int ExVerifySign(const char *text, int32_t value) { return System(10).text(text).integer(value).run(); }
int ExVerifySignExternal(const char *text, const uint8_t *signature, int32_t value) {
    return System(11).text(text).block(signature, 284).integer(value).run();
}
int ExGetSysVer(int32_t number, char *out) { return System(12).integer(number).run(out, 31); }
int ExRegSetValue(const char *key, const char *value) { return System(13).text(key).text(value).run(); }
int ExRegGetValue(const char *key, char *out) { return System(14).text(key).run(out, 64); }
int ExReset(void) { return System(15).run(); }
