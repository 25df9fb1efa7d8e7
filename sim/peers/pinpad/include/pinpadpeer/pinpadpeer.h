// The external PIN pad as a peer on the simulated terminal's port 3: it reads the terminal's
// request frames, checks their check bytes and answers them as a pad with default settings
// would. The answering is a plain function of the pad's state (tests drive it in-process); the
// program simpinpad runs it on the relay socket of port 3 and takes its control words on the
// control socket "<root>/sim/pinpad.ctl" (ctl() below, or "simpinpad ctl WORDS..." in a shell).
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
#include <utility>
#include <vector>

#include "card.h"
#include "serialpeer/serialpeer.h"

namespace pinpadpeer {

using Bytes = std::vector<uint8_t>;

// Two-key triple DES, ECB, of whole 8-byte blocks (key 16 bytes).
Bytes tdes_ecb(const Bytes &key16, const Bytes &in, bool encipher);
// The link keys' defaults (the terminal's key-settings defaults).
Bytes default_link_master();
Bytes default_link_auth();

// XOR of the bytes.
uint8_t lrc(const Bytes &bytes, size_t from = 0, size_t to = SIZE_MAX);

// What the pad keeps.
struct State {
    std::string version = "1.05";
    std::string serial = "PP0000000001";
    std::map<int, char> caps = {{11, 'Y'}, {14, 'Y'}};
    std::map<int, Bytes> lines;                  // screen line -> position byte and bytes as sent
    std::vector<std::pair<int, uint32_t>> beeps; // tone, milliseconds
    std::map<int, int> leds = {{8, 0}, {4, 0}, {2, 0}, {1, 0}};
    std::vector<std::pair<int, int>> led_history; // led, on
    std::map<int, Bytes> logos;                  // number -> 244 image bytes
    Bytes challenge;                             // the data of the last 0x98 request
    // The link keys: the master key (master slot 1) and the authentication setting as the
    // terminal's key settings hold it (the clear authentication key is it deciphered under the
    // master key). Defaults: the terminal's defaults.
    Bytes link_master, link_auth;
    bool challenge_ok = false;                   // a good challenge came; key writes are taken
    std::map<std::pair<int, int>, Bytes> keys;   // (type, index) -> clear key
    Bytes clock = Bytes(28, 0);                  // the clock record as sent
    int language = -1;                           // PED settings as last sent (-1: never)
    std::string merchant;
    Bytes asterisk_layout;                       // the request's item data
    int32_t interval = -1;
    int32_t wait_ms = -1;
    int resets = 0;
    std::vector<std::string> log;                // one line per decoded request
};

// The detection answer of contactless command 179 for a card: type 1, UID length and UID, CID 0,
// flag 0 and the kind byte ('m' an ISO 14443-4 device, 0 MIFARE Classic).
Bytes detection_answer(const simpicc::Card &card);

class Pad {
  public:
    ~Pad();
    // The answer to one whole request frame, or nothing (bad check byte, the cancel command, an
    // OK/cancel wait without a key).
    std::optional<Bytes> answer(const Bytes &request);
    // Connects to the relay socket and answers until stop().
    bool start(const std::string &platform_path, int timeout_ms = 5000);
    // Serves the control words on a Unix socket at a host path (ctl_path() by default).
    bool serve_control(const std::string &host_path = "");
    void stop();
    // "< HEX" for each request, "> HEX" for each answer.
    std::vector<std::string> transcript();
    // One control command (the words of "simpinpad ctl"): ok and the reply's text.
    std::pair<bool, std::string> control(const std::vector<std::string> &words);
    // Scripts for the next answers (as the control words of the same names).
    void silent(int n);            // no answer to the next n requests
    void badlrc();                 // the next answer's check byte wrong
    void flip();                   // one data byte of the next answer changed, check byte kept
    void wrongcmd();               // the next classic answer with the command + 1
    void raw(const Bytes &bytes);  // the next answer as given
    void status(int cls, int sub, int32_t s);  // the status of every answer to CLASS, SUB from now on
    void items(int cls, int sub, const std::vector<Bytes> &items);  // the next answer's items
    void delay(int ms);            // every answer this many ms (simulated clock) late
    void key(int k, int after_ms = 0);  // the next OK/cancel wait ends with key k, after_ms late
    // The PIN typed at the next PIN entry (sub-commands 15 and 159), after_ms late; "cancel"
    // cancels it (status 27). Without one the pad answers status 0 with no block.
    void pin(const std::string &digits, int after_ms = 0);
    // Sets the link keys (16 bytes each): master slot 1 holds the master key; no challenge yet.
    void link_keys(const Bytes &master, const Bytes &auth);
    // The next stripe read (class 6, sub-commands 4 and 5) answers the track with status s;
    // without one the pad stays silent.
    void swipe(const std::string &track, int32_t s = 2);
    // Sends a frame of the pad's own (an event) to the terminal now.
    bool send_event(const Bytes &frame);
    State state() {
        std::lock_guard<std::mutex> hold(mu_);
        return state_;
    }

    Pad();

  private:
    void run();
    void serve();
    std::mutex mu_, send_mu_;
    State state_;
    simpicc::Field field_;  // the contactless field (under mu_)
    std::optional<simpicc::Card> card_;  // the card put in the field, as scripted
    std::optional<Bytes> picc(const Bytes &request);
    const simpicc::Card *current_card();
    std::optional<std::pair<std::string, int32_t>> swipe_;  // track, status
    std::vector<std::string> transcript_;
    serialpeer::Peer line_;
    std::thread thread_, control_thread_;
    std::atomic<bool> stop_{false};
    int control_fd_ = -1;
    std::string control_path_;
    int silent_ = 0;
    bool badlrc_ = false, flip_ = false, wrongcmd_ = false;
    std::optional<Bytes> raw_;
    std::map<std::pair<int, int>, int32_t> status_;
    std::map<std::pair<int, int>, std::vector<Bytes>> items_;
    int delay_ms_ = 0;
    std::optional<std::pair<int, int>> key_;  // key, after ms
    std::optional<std::pair<std::string, int>> pin_;  // digits or "cancel", after ms
    int answer_after_ms_ = 0;                 // set by answer(): this answer's own wait
    uint32_t next_timer_ = 1;
    std::map<uint32_t, int64_t> timers_;      // timer id -> end on the simulated clock (ns)
};

// The control socket of the terminal's pad: "<root>/sim/pinpad.ctl" ("" without a root).
std::string ctl_path();
// One control command to a running simpinpad: 0 on "OK", 1 on "ERR" (body holds the text of
// either), -1 when no pad listens.
int ctl(const std::vector<std::string> &words, std::string *body = nullptr, const std::string &path = "");

}  // namespace pinpadpeer
