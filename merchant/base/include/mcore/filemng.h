/* The data-file calls the utilities use. */
#pragma once

#include "core/filemng.h"

/* The transaction serial number in memory: six decimal digits and a zero byte. */
extern char *_TransSerial;
