// The service's log: tag "keyinjd", priority 4.
#pragma once

#include "syscore/logger.h"

#define KI_LOG(...) __android_log_print(4, "keyinjd", __VA_ARGS__)
