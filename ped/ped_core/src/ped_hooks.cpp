// The table of optional calls into neighbouring key services (see ped_core/ped_hooks.h).
#include "ped_core/ped_hooks.h"

extern "C" PedHooks *PedHooksTable(void) {
    static PedHooks table = {};
    return &table;
}
