// State of the simulated event nodes "/dev/poweroff_event" (the power key) and
// "/dev/lcdsaver_wakeup_event" (a screen-saver wake), shared by the hub module of their verbs
// ("pwrkey press", "lcdsaver wake") and the in-process node handler under flock of the state file
// "<root>/sim/wakeevents.state". A missing file holds no event.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr uint32_t kWakeEventMagic = 0x31454B57;  // "WKE1"

struct WakeEventState {
    uint32_t magic;
    uint32_t pwrkey_pending;   // 1 from a press until the next read of /dev/poweroff_event
    uint32_t lcdsaver_pending; // 1 from a wake until the next read of /dev/lcdsaver_wakeup_event
    uint32_t pwrkey_presses;   // counts, for "show"
    uint32_t lcdsaver_wakes;
    uint32_t reads;            // reads that handed out a "1"
};
static_assert(sizeof(WakeEventState) == 24, "wake event state file");

inline std::string wake_event_state_path(const std::string &root) { return root + "/sim/wakeevents.state"; }

inline WakeEventState wake_event_fresh() {
    WakeEventState st{};
    st.magic = kWakeEventMagic;
    return st;
}

}  // namespace sim
