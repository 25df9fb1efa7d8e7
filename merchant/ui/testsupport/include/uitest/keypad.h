// Keys on the simulated keypad and the texts of the draw log, for the tests that run the UI
// framework's own screens.
#pragma once

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "qel/qel.h"
#include "mdevice/vqkeys.h"
#include "simtest/terminal.h"
#include "uitest/boxes.h"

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

// The texts drawn since the draw log was opened.
inline std::vector<std::string> drawn_texts(const std::string &log) {
    QelWaitIdle(0);
    std::ifstream in(log);
    std::string line;
    std::vector<std::string> out;
    static const std::regex txt(R"re(^\d+ text \S+ -?\d+,-?\d+ .*"(.*)"$)re");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, txt)) out.push_back(m[1].str());
    return out;
}

}  // namespace uitest
