// A test's bounded wait on a condition it polls. The bound is on real time and only ends a
// failure: a test waits for an event, never for a length of time, so the bound is generous for a
// loaded machine.
#pragma once

#include <unistd.h>

#include <chrono>

namespace simtest {

// Polls done every step until it holds or the bound has passed, then looks once more: whether it
// held.
template <class F>
bool until(F done, std::chrono::milliseconds bound = std::chrono::seconds(20),
           std::chrono::microseconds step = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        usleep(static_cast<useconds_t>(step.count()));
    }
    return true;
}

}  // namespace simtest
