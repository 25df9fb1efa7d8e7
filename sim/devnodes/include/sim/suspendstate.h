// State of the simulated suspend node "/dev/system_sleep", shared by the suspend hub module
// (verbs) and the in-process node handler (the blocking write) under flock of the state file
// "<root>/sim/suspend.state". A missing file is a terminal that is awake, whose RTC alarm resumes
// with source 2.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr uint32_t kSuspendMagic = 0x31505553;  // "SUP1"

struct SuspendState {
    uint32_t magic;
    uint32_t suspended;  // 1 while a write of the node waits for the resume
    uint32_t wakes;      // counts "suspend wake": a waiting write resumes when it changes
    int32_t wake_src;    // the source of the last "suspend wake"
    int32_t alarm_src;   // the source written when the RTC alarm resumes
    uint32_t suspends;   // writes so far
    char word[16];       // the last word written, NUL-terminated
};
static_assert(sizeof(SuspendState) == 40, "suspend state file");

inline std::string suspend_state_path(const std::string &root) { return root + "/sim/suspend.state"; }

// A fresh state: awake, alarm source 2.
inline SuspendState suspend_fresh() {
    SuspendState st{};
    st.magic = kSuspendMagic;
    st.alarm_src = 2;
    return st;
}

}  // namespace sim
