// Benchmarks of the daemon's code run on a simulated terminal of their own (its property and log
// services); a child copy of a benchmark started with TERMINAL_ROOT set joins its parent's.
#pragma once

#include <stdlib.h>

#include <memory>

#include "simtest/terminal.h"

inline std::unique_ptr<simtest::Terminal> bench_terminal() {
    if (getenv("TERMINAL_ROOT")) return nullptr;
    auto term = std::make_unique<simtest::Terminal>();
    term->use_here();
    return term;
}
