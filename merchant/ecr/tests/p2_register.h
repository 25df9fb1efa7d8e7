// The protocol-2 register's side for the tests: the register peer's frames, and an exchange with
// the register's side on a thread.
#pragma once

#include <functional>
#include <thread>

#include "registerpeer/p2frames.h"

namespace p2test {
using namespace registerpeer::p2;

// The register's side on a thread while call runs here; the call's result.
inline int exchange(const std::function<int()> &call, const std::function<void()> &reg) {
    std::thread t(reg);
    const int r = call();
    t.join();
    return r;
}
}  // namespace p2test
