// The daemon's real PIN entry on a provisioned terminal whose clock is frozen: the keypad PED
// profile with the pinned font and the screen started, keys typed with `simctl key` while a PIN
// command waits for them, the clock stepped in polling rounds.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftk/testkit.h"
#include "ped_core/ped_pin.h"
#include "ped_core/ped_screen.h"
#include "simtest/ped_profile.h"
#include "simtest/terminal.h"
#include "syscore/properties.h"

namespace pintyping {

// The key codes of the PED keypad.
inline int digit_key(int d) { return d == 0 ? 11 : d + 1; }
inline std::vector<int> digits(const std::string &text) {
    std::vector<int> keys;
    for (char c : text) keys.push_back(digit_key(c - '0'));
    return keys;
}
inline std::vector<int> pin_then_enter(const std::string &text) {
    std::vector<int> keys = digits(text);
    keys.push_back(PED_KEY_ENTER);
    return keys;
}

// Runs fn on a thread while the frozen clock is stepped (bounded); its result.
template <class F>
auto stepping(simtest::Terminal &term, F fn) -> decltype(fn()) {
    auto result = std::async(std::launch::async, fn);
    for (int i = 0; i < 400; i++) {
        if (result.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) break;
        term.ctl("time step 10ms");
    }
    return result.get();
}

// The keypad profile (V592: keypad and PED LCD) and the screen as the daemon starts it.
inline void start_screen(simtest::Terminal &term) {
    ASSERT_TRUE(simtest::applyPedProfile(term, "keypad"));
    ftktest::install_fonts(term);
    mkdir(term.path("/tmp").c_str(), 0755);
    char mach[PROP_VALUE_MAX] = {0};
    property_get("ro.fac.mach", mach, "");
    PedScrSetModel(mach);
    stepping(term, [] {
        ScrInit();  // -1015 on this profile: keypad model, no soft keypad
        return ScrClose();
    });
}

// Drops what the screen layer and PIN entry keep (before the terminal goes).
inline void stop_screen() {
    PedPinForget();
    PedScrForget();
}

// Runs fn (a call that takes a PIN) on a thread, types keys once the entry reads keys and returns
// fn's result. Bounded: an entry still running after the keys is cancelled and fails the test.
template <class F>
auto typed(simtest::Terminal &term, const std::vector<int> &keys, F fn) -> decltype(fn()) {
    auto result = std::async(std::launch::async, fn);
    auto ready = [&result](int ms) {
        return result.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    };
    for (int i = 0; i < 500 && !PedPinEntryPolling() && !ready(2); i++) term.ctl("time step 10ms");
    for (int k : keys) {
        term.ctl("key down " + std::to_string(k));
        term.ctl("key up " + std::to_string(k));
        usleep(20000);  // the UI library queues it
        term.ctl("time step 100ms");
        usleep(5000);
    }
    for (int i = 0; i < 400 && !ready(5); i++) term.ctl("time step 100ms");
    if (!ready(0)) {
        ADD_FAILURE() << "PIN entry still running";
        for (int i = 0; i < 50 && !ready(20); i++) {
            term.ctl("key down " + std::to_string(PED_KEY_CANCEL));
            term.ctl("key up " + std::to_string(PED_KEY_CANCEL));
            term.ctl("time step 100ms");
        }
    }
    return result.get();
}

}  // namespace pintyping
