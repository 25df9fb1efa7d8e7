// Keys on the simulated keypad (and, through uitest/drawn.h, the texts of the draw log), for the tests that run the UI
// framework's own screens.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "qel/qel.h"
#include "mdevice/vqkeys.h"
#include "simtest/terminal.h"
#include "simtest/until.h"
#include "uitest/boxes.h"
#include "uitest/drawn.h"

namespace uitest {

// The key by its application code, pressed and released whole before the next press begins. The
// library queues the keys in order: a screen empties the queue before its trace line and not
// again, so keys pressed once the screen's line is there (await_open) all reach it, however slowly
// its loop runs.
inline void tap(simtest::Terminal &term, int code) {
    int lib = vqKeypad_mapToPosKey(static_cast<uint8_t>(code));
    term.ctl("key down " + std::to_string(lib));
    term.ctl("key up " + std::to_string(lib));
}

// The screens opened so far with this trace name.
inline size_t opened(const std::string &what) {
    std::lock_guard<std::mutex> l(trace_mutex());
    size_t n = 0;
    for (auto &t : trace())
        if (t.rfind(what + " ", 0) == 0) ++n;
    return n;
}

// Waits until the screen has opened `count` times in all (its trace line); whether it has. The
// minute of real time only bounds a failure.
inline bool await_open(const std::string &what, size_t count = 1) {
    return simtest::until([&] { return opened(what) >= count; }, std::chrono::minutes(1),
                          std::chrono::milliseconds(2));
}

}  // namespace uitest
