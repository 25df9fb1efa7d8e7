// The external PIN pad as a peer on the simulated terminal's port 3: it reads the terminal's
// request frames, checks their check bytes and answers them as a pad with default settings
// would. The answering is a plain function of the pad's state (tests drive it in-process); the
// program simpinpad runs it on the relay socket of port 3.
//
//   pinpadpeer::Pad pad;
//   pad.start("/dev/socket/pinpad");      // a platform path, mapped under the root
//   ...
//   pad.transcript();                     // "< FF 00 02 02 01 FE", "> FF 00 06 ..."
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serialpeer/serialpeer.h"

namespace pinpadpeer {

using Bytes = std::vector<uint8_t>;

// XOR of the bytes.
uint8_t lrc(const Bytes &bytes, size_t from = 0, size_t to = SIZE_MAX);

// What the pad keeps.
struct State {
    std::string version = "1.05";
    std::string serial = "PP0000000001";
    std::map<int, char> caps = {{11, 'Y'}, {14, 'Y'}};
    std::map<int, Bytes> lines;                 // screen line -> position byte and bytes as sent
    std::vector<std::pair<int, uint32_t>> beeps; // tone, milliseconds
    Bytes clock = Bytes(28, 0);                  // the clock record as sent
    std::vector<std::string> log;                // one line per decoded request
};

class Pad {
  public:
    ~Pad();
    // The answer to one whole request frame, or nothing (bad check byte, the cancel command).
    std::optional<Bytes> answer(const Bytes &request);
    // Connects to the relay socket and answers until stop().
    bool start(const std::string &platform_path, int timeout_ms = 5000);
    void stop();
    // "< HEX" for each request, "> HEX" for each answer.
    std::vector<std::string> transcript();
    // Scripts for the next answers (as the control words of the same names).
    void silent(int n);            // no answer to the next n requests
    void badlrc();                 // the next answer's check byte wrong
    void flip();                   // one data byte of the next answer changed, check byte kept
    void wrongcmd();               // the next classic answer with the command + 1
    void raw(const Bytes &bytes);  // the next answer as given
    State state() {
        std::lock_guard<std::mutex> hold(mu_);
        return state_;
    }

  private:
    void run();
    std::mutex mu_;
    State state_;
    std::vector<std::string> transcript_;
    serialpeer::Peer line_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int silent_ = 0;
    bool badlrc_ = false, flip_ = false, wrongcmd_ = false;
    std::optional<Bytes> raw_;
};

}  // namespace pinpadpeer
