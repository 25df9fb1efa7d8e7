// Keys on the simulated keypad (and, through uitest/drawn.h, the texts of the draw log), for the tests that run the UI
// framework's own screens.
#pragma once

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "qel/qel.h"
#include "mdevice/vqkeys.h"
#include "simtest/terminal.h"
#include "uitest/boxes.h"
#include "uitest/drawn.h"

namespace uitest {

// The key by its application code, without waiting for the library (the screen reads it).
inline void tap(simtest::Terminal &term, int code) {
    int lib = vqKeypad_mapToPosKey(static_cast<uint8_t>(code));
    term.ctl("key down " + std::to_string(lib));
    term.ctl("key up " + std::to_string(lib));
    usleep(20000);  // one key at a time: each one is read before the next comes
}

// Waits (up to 5 s) until the screen has opened (its trace line).
inline void await_open(const std::string &what) {
    for (int i = 0; i < 2500; ++i) {
        {
            std::lock_guard<std::mutex> l(trace_mutex());
            for (auto &t : trace())
                if (t.rfind(what + " ", 0) == 0) return;
        }
        usleep(2000);
    }
}

}  // namespace uitest
