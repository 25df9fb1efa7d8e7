// The pad on a test terminal's port 3 while in scope: port 3's relay and the peer on it. The
// test reopens its link to the pad itself (the link keeps the port open across exchanges).
//
//   pinpadpeer::OnTerminal pad(term);
//   ... the code under test talks to the pad ...
//   EXPECT_EQ(pad.requests(1), Strings{"8E 00 8E"});
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "pinpadpeer/pinpadpeer.h"
#include "simtest/terminal.h"

namespace pinpadpeer {

class OnTerminal {
  public:
    explicit OnTerminal(simtest::Terminal &term) : term_(term) {
        term_.ctl("serial add /dev/ttyAMA3 relay /dev/socket/pinpad");
        started_ = pad.start(term_.path("/dev/socket/pinpad"));  // works with and without use_here()
    }
    ~OnTerminal() {
        pad.stop();
        term_.ctl("serial del /dev/ttyAMA3");
    }
    OnTerminal(const OnTerminal &) = delete;
    OnTerminal &operator=(const OnTerminal &) = delete;
    bool started() const { return started_; }
    // The requests the pad has read, in hex ("88 00 88"), once there are at least n (waits up
    // to 5 s of real time for them; a request needing no answer may still be on its way).
    std::vector<std::string> requests(size_t n) {
        std::vector<std::string> out;
        for (int i = 0; i < 500; ++i) {
            out.clear();
            for (auto &line : pad.transcript())
                if (line.rfind("< ", 0) == 0) out.push_back(line.substr(2));
            if (out.size() >= n) break;
            usleep(10000);
        }
        return out;
    }
    Pad pad;

  private:
    simtest::Terminal &term_;
    bool started_ = false;
};

}  // namespace pinpadpeer
