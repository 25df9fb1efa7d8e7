/* Globals that start-up fills from the shift ring and the authorisation record; go (with
 * src/startup_shift.cpp) when start-up lands. */
#pragma once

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
