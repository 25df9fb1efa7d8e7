// A PIN typed on the PED keypad while a client talks to the daemon over its socket: the client
// runs on a thread, the keys go in with `simctl key` once the daemon has switched the keypad to
// the PED (a bounded wait of the given real time).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "simtest/terminal.h"

namespace sockettyping {

// "1" while the daemon owns the keypad.
inline std::string keypad_switch(simtest::Terminal &term) {
    std::ifstream in(term.path("/sys/devices/platform/keypad/ped"));
    std::string v;
    in >> v;
    return v;
}

// Runs client() while keys are typed on the PED; its output.
template <class F>
std::string type_during(simtest::Terminal &term, F client, const std::vector<int> &keys, int wait_ms = 30000) {
    auto out = std::async(std::launch::async, client);
    for (int i = 0; i < wait_ms / 4 && keypad_switch(term) != "1"; ++i) {
        if (out.wait_for(std::chrono::milliseconds(4)) == std::future_status::ready) break;
    }
    EXPECT_EQ(keypad_switch(term), "1") << "no PIN entry on the PED";
    usleep(200000);  // the entry's first polling round
    for (int k : keys) {
        term.ctl("key down " + std::to_string(k));
        term.ctl("key up " + std::to_string(k));
        usleep(150000);
    }
    return out.get();
}

}  // namespace sockettyping
