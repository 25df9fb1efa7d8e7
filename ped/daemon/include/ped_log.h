/* The daemon's log lines: priority 4 under the tag "tessard"; failures begin "ERR: ",
 * information "INFO: ". */
#ifndef PED_LOG_H
#define PED_LOG_H

#include "syscore/logger.h"
#include "syscore/properties.h"

#define PED_LOG_TAG "tessard"
#define PedLog(...) __android_log_print(4, PED_LOG_TAG, __VA_ARGS__)

#endif
