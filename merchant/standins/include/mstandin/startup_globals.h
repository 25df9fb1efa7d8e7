/* Stand-ins for neighbours of the host-message core that have not landed yet: the application
 * globals of the start-up and the configuration download, the device layer's model capability,
 * the current card's track-2 data. Each has the name
 * and meaning of the real one and is deleted (with its definition in src/startup_globals.cpp) when its
 * owner lands. The application core's records, writers and utilities come from merchant_core. */
#ifndef HOST_STANDINS_H
#define HOST_STANDINS_H

#include <stdint.h>

#include "core/filemng.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"
#include "mui/cardtrack.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    TerminalAccountRecord *accounts;
    int32_t accountCount;
    AccountValidationRecord validation;
} GlobalVars;

extern GlobalVars g_sGlVars;
extern int32_t PosState;
extern int32_t KeyState;

#ifdef __cplusplus
}
#endif

#endif
