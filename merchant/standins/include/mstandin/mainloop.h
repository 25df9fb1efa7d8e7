/* The merchant program's globals and restart calls, for the files that still include them from
 * here: the declarations live in mcore/appstate.h and mdevice/vqstart.h. */
#pragma once

#include "mcore/appstate.h"
#include "mdevice/vqstart.h"
