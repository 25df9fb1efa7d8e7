// Stand-in for the charge flows (see mstandin/charge.h).
#include "mstandin/charge.h"

namespace standin_charge {
void reset() {}
}  // namespace standin_charge
