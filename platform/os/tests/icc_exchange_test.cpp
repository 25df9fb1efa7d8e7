// APDU exchange over T=0 and T=1 against scripted cards.
#include <string.h>

#include "icc_fixture.h"

namespace {

using icctest::apdu;
using icctest::bytes;
using icctest::hex;
using icctest::kIsoRules;
using icctest::Slot;

}  // namespace
