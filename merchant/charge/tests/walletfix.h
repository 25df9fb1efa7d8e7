// Fixture of the top-up and charge-wallet tests: the charge sale's terminal (English texts, the
// switch peer, the receipt log) with the top-up and wallet driver run on the clock.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "chgfix.h"

namespace walletfix {

using chgfix::kPan;
using chgfix::kTrack;

class Wallet : public chgfix::ChargeSale {
  protected:
    std::string wdrv(const std::vector<std::string> &args) { return drv_of("walletdrv", args); }
    // The driver on the clock: at normal speed until the switch has a new request (or at once
    // when nothing is sent), then RATE times faster, so that the boxes' waits pass.
    std::string wrun(const std::vector<std::string> &args, bool linked = true, int rate = 200) {
        return running_of("walletdrv", args, rate, linked);
    }
    // The driver's step pressing a key once a box titled "Error" is drawn (a box clears the keys
    // pressed before it).
    static std::string key(int code) { return "keyat:Error=" + std::to_string(code); }
    static constexpr int kEsc = 223, kEnter = 28, kOne = 2;

    // The card top-up of MCI 10000 to 09121234567 from the swipe on, with extra steps or options.
    // Without a request to send, no link is made (dial false).
    std::vector<std::string> card(std::vector<std::string> steps, bool dial = true) {
        std::vector<std::string> args{"--track", kTrack, "start"};
        if (dial) args.insert(args.begin() + 2, "--dial");
        args.insert(args.end(), steps.begin(), steps.end());
        return args;
    }
    // The wallet credit of 100,000 after the card purchase with reference 000000001234.
    std::string wrdrv_credit(int rate = 200) { return wrun({"--track", kTrack, "credit:100000:000000001234"}, true, rate); }
    // A field of a ledger line is absent.
    static bool lacks(const std::string &line, int n) { return !has(line, "\"" + std::to_string(n) + "\":"); }
    std::string text_at(const std::string &file, size_t off, size_t width) {
        const std::string j = read(file);
        if (j.size() < 2 + off + width) return "<no record>";
        std::string t = j.substr(2 + off, width);
        return t.substr(0, t.find('\0'));
    }
};

}  // namespace walletfix
