/* Stand-in for the tamper response until its owner lands: logs the response's two opening lines,
 * marks the PED tampered in memory and keeps the events for tests. Deleted by its owner. */
#ifndef PED_CORE_STANDINS_PED9_H
#define PED_CORE_STANDINS_PED9_H

#include "ped_core/ped_neighbours.h"

#ifdef __cplusplus
#include <utility>
#include <vector>

namespace standin_ped9 {
/* The (type, info) pairs raised since the last clear. */
std::vector<std::pair<int, int>> events();
void clear();
}  // namespace standin_ped9
#endif

#endif
