// Stand-in of the multi-charge synchronisation counter (mstandin/ui_neighbours.h).
#include "mstandin/ui_neighbours.h"

void fnSyncChargeMulti(void) { standin_ui::record("fnSyncChargeMulti", 0, ""); }
