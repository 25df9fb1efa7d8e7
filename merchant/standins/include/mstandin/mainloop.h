/* Stand-ins for the merchant program (merchant/: main, the start-up, the configuration download
 * and the event loop), with the names, arguments and results of the real ones: the barcode
 * reader's port start-up, the gesture record the loop hands the UI library and the application
 * globals. Delete this header and src/mainloop.cpp when the merchant program lands. */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/records.h"

/* Closes, opens and resets the barcode reader's port (TerminalConfig u16 at byte 662). */
void VqInitBarcodePort(void);
/* The 28-byte gesture record the UI library fills. */
extern void *gesture;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    TerminalAccountRecord *accounts;
    int32_t accountCount;
    AccountValidationRecord validation;
    /* The dial-attempt flag: 0 the next dial is the first attempt, 1 the second number is being
     * dialled (set by VqCheckModem, cleared by CalltoCenter before every connect). */
    uint8_t dialAttempt;
} GlobalVars;

extern GlobalVars g_sGlVars;
extern int32_t PosState;
extern int32_t KeyState;

#ifdef __cplusplus
}
#endif

/* ---- test controls ---- */
namespace standin_mainloop {
extern std::vector<std::string> calls;  // "name(args) = result"
/* Clears calls. */
void reset();
}  // namespace standin_mainloop

/* ---- startup shift ---- */

#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The current shift record. */
extern ShiftRecord _ShiftConfig;
/* 1 when the switch lets the terminal read its settled amount from field 63. */
extern int fetchField63;

#ifdef __cplusplus
}
#endif

/* ---- restart ---- */
/* Restarts the terminal (OsReboot); does not return when the restart starts. Returns the
 * platform's refusal otherwise. The hang flag is recorded in calls. */
int VqReboot(uint8_t hang);
