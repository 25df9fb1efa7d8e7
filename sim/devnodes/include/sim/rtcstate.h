// State of the simulated real-time clock "/dev/rtc0", shared by the rtc hub module (verbs) and
// the in-process node handler (ioctls) under flock of the state file "<root>/sim/rtc.state". A
// missing file is a clock without scripted failures. The clock's time is the simulated wall clock.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr uint32_t kRtcMagic = 0x31435452;  // "RTC1"

struct RtcState {
    uint32_t magic;
    uint32_t fail_reads;  // the next N RTC_RD_TIME requests fail (EIO)
    // The alarm (time of day, UTC) as RTC_ALM_SET left it, and the alarm interrupt.
    uint32_t alarm_set;
    int32_t alarm_hour, alarm_min, alarm_sec;
    uint32_t aie;
    // The next such call fails: open, RTC_ALM_SET, RTC_ALM_READ, RTC_AIE_ON.
    uint32_t fail_open, fail_set, fail_readback, fail_aie;
};
static_assert(sizeof(RtcState) == 44, "rtc state file");

inline std::string rtc_state_path(const std::string &root) { return root + "/sim/rtc.state"; }

}  // namespace sim
