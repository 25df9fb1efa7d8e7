// A terminal of one PED profile with the pinned font, this process inside it and the daemon's
// screen started (ScrInit); PIN entry run on a thread while the test presses keys.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ftk/testkit.h"
#include "ped_core/ped_keypad.h"
#include "ped_core/ped_pin.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_state.h"
#include "qel/qel.h"
#include "simtest/ped_profile.h"
#include "simtest/terminal.h"
#include "simtest/until.h"
#include "syscore/logger.h"
#include "syscore/properties.h"

extern "C" void property_client_dtor(void);

namespace pintest {

inline int digit_key(int d) { return d == 0 ? 11 : d + 1; }

class PedScreenTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        property_client_dtor();
        ASSERT_EQ(property_init(), 0);
        log_close_all();
        PedRuntimeStateReset();
        PedPinForget();
        ftktest::install_fonts(term);
        mkdir(term.path("/tmp").c_str(), 0755);
    }
    void TearDown() override {
        if (notice_fd_ >= 0) close(notice_fd_);
        PedPinForget();  // its images before the library closes
        PedScrForget();
        PedRuntimeStateReset();
        log_close_all();
        property_client_dtor();
    }

    // The profile's terminal, extra properties ("name value"), and ScrInit; its result.
    int start(const std::string &profile, const std::vector<std::string> &props = {}, int bpp = 32) {
        EXPECT_TRUE(simtest::applyPedProfile(term, profile, bpp));
        for (const std::string &p : props) term.ctl("prop set " + p);
        char mach[PROP_VALUE_MAX] = {0};
        property_get("ro.fac.mach", mach, "");
        PedScrSetModel(mach);
        int ret = ScrInit();
        ScrClose();  // as the start-up does after its screens
        return ret;
    }

    std::string sw(const char *file) {
        std::ifstream in(term.path(file));
        std::string v;
        in >> v;
        return v;
    }

    // PIN entry on a thread; waits until it reads keys.
    struct Run {
        std::future<int> result;
        char pin[40] = {0};
        std::function<void()> cancel;  // ends an entry that a failed assertion left running
        ~Run() {
            if (!result.valid() || result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return;
            ADD_FAILURE() << "PIN entry still running at the end of the test";
            if (cancel) cancel();
            if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) abort();
        }
    };
    void begin(Run &run, const std::string &list, uint32_t timeout = 0, int max = 12,
               const uint8_t *watch = nullptr) {
        run.result = std::async(std::launch::async, [&run, list, timeout, max, watch] {
            return iPedInputPin(list.c_str(), run.pin, timeout, watch, max);
        });
        run.cancel = [this] {
            term.ctl("time real");
            write_fifo(1);
            press(PED_KEY_CANCEL);
        };
        for (int i = 0; i < 15000 && !PedPinEntryPolling(); i++) {  // up to 30 s on a loaded machine
            if (run.result.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) return;
        }
    }
    int finish(Run &run, int wait_ms = 20000) {
        if (run.result.wait_for(std::chrono::milliseconds(wait_ms)) != std::future_status::ready) {
            ADD_FAILURE() << "PIN entry still running";
            term.ctl("time real");
            write_fifo(1);
            press(PED_KEY_CANCEL);
            if (run.result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) abort();
            return 1;
        }
        return run.result.get();
    }
    bool running(Run &run, int ms = 300) {
        return run.result.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready;
    }
    // One key down and up, read by the UI library before the next.
    void press(int code) {
        term.ctl("key down " + std::to_string(code));
        term.ctl("key up " + std::to_string(code));
        usleep(20000);
    }
    void write_fifo(uint8_t byte) {
        int fd = open(term.path(PED_PIN_FIFO).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return;
        (void)!write(fd, &byte, 1);
        close(fd);
    }

    // The notice channel a client makes, and the records read from it.
    void make_notice_fifo() {
        std::string p = term.path(PED_PIN_NOTICE);
        mkdir(term.path("/tmp").c_str(), 0755);
        unlink(p.c_str());
        ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
        notice_fd_ = open(p.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(notice_fd_, 0);
    }
    std::vector<std::pair<int, int>> notices() {
        std::vector<std::pair<int, int>> out;
        out.swap(pending_);
        uint8_t rec[2];
        while (notice_fd_ >= 0 && read(notice_fd_, rec, 2) == 2) out.push_back({rec[1], rec[0]});
        return out;
    }

    // Waits (real time, bounded) until the entry has sent this many notices in all; they stay
    // readable through notices().
    bool wait_notices(size_t n) {
        return simtest::until(
            [&] {
                uint8_t rec[2];
                while (notice_fd_ >= 0 && read(notice_fd_, rec, 2) == 2) pending_.push_back({rec[1], rec[0]});
                return pending_.size() >= n;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(2));
    }

    std::string ped_log() {
        term.ctl("log flush");
        std::ifstream in(term.path("/sim/log/main.log"));
        std::ostringstream o;
        o << in.rdbuf();
        return o.str();
    }
    // Call-log writes to the buzzer trigger: one per beep.
    int beeps() {
        int n = 0;
        for (const std::string &c : term.call_sequence("write"))
            if (c.find("buzzer_user_trigger") != std::string::npos) n++;
        return n;
    }

    simtest::Terminal term;
    int notice_fd_ = -1;
    std::vector<std::pair<int, int>> pending_;
};

}  // namespace pintest
