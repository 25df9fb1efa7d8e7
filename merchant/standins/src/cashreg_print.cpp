// Stand-in global of the cash-register links (mstandin/cashreg_print.h).
#include "mstandin/cashreg_print.h"

char PrintAdditionalData[10000];
