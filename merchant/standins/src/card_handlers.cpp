// Stand-in global of the card handlers (mstandin/card_handlers.h): tests fill it.
#include "mstandin/card_handlers.h"

char PANlen[30];
