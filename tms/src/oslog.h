// The library logs through the OS library's log (tag "libkestrumapi"): level 1 progress, 3 failures.
#pragma once

#include "korva.h"

#define tms_log(...) OsLog(__VA_ARGS__)
