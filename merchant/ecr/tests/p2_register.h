// The protocol-2 register's side for the tests: the register peer's frames.
#pragma once

#include "registerpeer/p2frames.h"

namespace p2test = registerpeer::p2;
