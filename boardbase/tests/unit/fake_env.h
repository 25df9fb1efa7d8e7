// A fake board for the portable logic: lines, a virtual clock, files, registers, a log and the
// SoC functions, all recorded in one trace.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include "bb_board.h"
}

struct FakeBoard {
    int64_t now_us = 0;        // monotonic clock
    int64_t boot_s = 100;      // monotonic seconds at now_us 0
    int64_t wall_s = 1700000000;  // time of day, which the logic must not use
    std::map<int, int> lines;
    std::vector<std::string> trace;  // "54=0", "s100" (sleep ms), "d100" (busy ms), "u2" (us) ...
    std::vector<std::string> logs;
    std::vector<int64_t> line_times;  // now_us of every bb_gpio_set
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> cfg;
    std::map<uint32_t, uint32_t> regs;
    int cpu_type = 1, neon_calls = 0;
    int wake_r = 7, wake_s = 3;
    int adc[4] = {0, 11, 22, 33};
    int cts_rc = 0, cts_requests = 0, cts_frees = 0;
    std::function<void()> on_cts_free;  // run (once) inside bb_cts_free
    int irq_disabled = 0;
    std::vector<int> work_scheduled;
    int lock_depth[BB_GPRS_MODELS] = {};

    void reset();
    std::string joined() const;  // trace joined by spaces
    void battery(bool online, const std::string &uv);
};
extern FakeBoard fake;

// A second caller on its own thread: returns once it has finished or waits for the modem lock
// (the lock of the fake is a real mutex). fake_join_second_caller waits for its end.
void fake_second_caller(std::function<void()> call);
void fake_join_second_caller();
