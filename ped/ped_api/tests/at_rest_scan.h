// The at-rest scan: no file under the terminal root (the battery-backed registers aside) holds
// an 8-byte run of any of the keys, as bytes or as hex text in either case.
#pragma once

#include <vector>

#include "key_scan.h"
#include "ped_testroot.h"

namespace pedtest {

inline void expect_no_key_at_rest(PedRoot &root, const std::vector<Bytes> &keys) { expect_no_key_under(*root.term, keys); }

}  // namespace pedtest
