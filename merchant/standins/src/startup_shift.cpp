// Stand-in globals of start-up (mstandin/startup_shift.h).
#include "mstandin/startup_shift.h"

ShiftRecord _ShiftConfig;
int fetchField63 = 0;
