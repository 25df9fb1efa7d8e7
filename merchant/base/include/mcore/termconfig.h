/* The terminal configuration record (F2.DAT, 772 bytes) as the utilities read it: through the
 * global pointer _TermConfig at fixed offsets. */
#pragma once

#include "core/termconfig.h"

#define TERMCONFIG_SIZE 772
#define TC_OFF_TERMINAL_ID 585     /* 9: terminal identifier text */
#define TC_OFF_LANGUAGE 656        /* 1: 0 Persian, 1 English */
#define TC_OFF_F63_SELECTOR 725    /* 34: selector text of this terminal's field-63 entry */
#define TC_LEN_F63_SELECTOR 34
