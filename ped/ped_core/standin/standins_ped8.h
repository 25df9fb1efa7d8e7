/* Stand-in for the PIN-interval waiting screen until its owner lands: records the seconds asked
 * and returns the result a test sets (0 by default). Deleted by its owner. */
#ifndef PED_CORE_STANDINS_PED8_H
#define PED_CORE_STANDINS_PED8_H

#include "ped_core/ped_neighbours.h"

#ifdef __cplusplus
#include <vector>

namespace standin_ped8 {
std::vector<int> asked();
void set_result(int result);
void clear();
}  // namespace standin_ped8
#endif

#endif
