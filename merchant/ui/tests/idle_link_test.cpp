// The idle housekeeping against the switch: a pending reversal found at the idle screen goes out
// over a usable link and is cleared, then the idle screen comes back; without the switch it stays
// on file. The host-link fixture's configuration, keys and switch peer; the poll runs in this
// process, after the start-up's loads.
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "device/vqdes.h"
#include "hostfixture.h"
#include "mcore/filemng.h"
#include "mcore/language.h"
#include "mhost/comms.h"
#include "mhost/reversal.h"
#include "mstandin/charge.h"
#include "mcore/appstate.h"
#include "mui/idle.h"
#include "mdevice/vqsys.h"
#include "mui/events.h"
#include "qel/qel.h"
#include "syscore/termroot.h"
#include "uitest/boxes.h"

namespace {

class IdleLink : public hostfix::HostLink {
  protected:
    void TearDown() override {
        if (qel_open_) QelClose();
        if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << cwd_;
        HostLink::TearDown();
    }
    // This process as the application after its start-up: in the data folder, the configuration,
    // serials and keys loaded, the link initialised, the UI library open, the idle screen shown.
    void start_terminal() {
        term.use_here();
        cwd_ = std::filesystem::current_path().string();
        std::string data = term::map_path("/data");
        ASSERT_EQ(chdir(data.c_str()), 0);
        ASSERT_NE(TermConfig_Load(), 0);
        fileMng_ReadTrnSerial(_TransSerial);
        fileMng_ReadConfigTrnSerial(_ConfigSerialNo);
        LoadKeys();
        fileMng_ReadPosAuth(&_PosAuth);
        fileMng_ReadTmsData(&sTmsData);
        COMMS_Init();
        char fb[] = "FB=/dev/fb", input[] = "INPUT=/dev/keypad";
        char *args[] = {fb, input, nullptr};
        ASSERT_EQ(QelOpen(2, args), 0);
        qel_open_ = true;
        for (auto &s : EventHandler->slot) s = nullptr;
        standin_charge::reset();
        uitest::reset_boxes();
        _TerminalLanguage = 1;
        PosState = 2;
        KeyState = 1;
        IsInIdle = 1;
        _TerminalLowBattery = 0;
    }
    // One pass with the housekeeping due.
    void housekeeping_pass() {
        VqTimerSet(0, 0);
        EventCheck();
    }
    std::string cwd_;
    bool qel_open_ = false;
};

TEST_F(IdleLink, PendingReversalGoesOutOverAUsableLinkThenTheIdleScreen) {
    start_peer();
    put_slots("F34V2.DAT", {reversal("000100", "0311090000")}, 0);
    start_terminal();
    ASSERT_NE(REV_HasReversal(), 0);
    housekeeping_pass();
    EXPECT_EQ(ledger_of("0420").size(), 1u) << "the reversal went to the switch";
    EXPECT_EQ(REV_HasReversal(), 0) << "and was cleared by its answer";
    EXPECT_FALSE(exists("F34V2.DAT"));
    EXPECT_EQ(uitest::idle_shown(), 1);
    for (auto &b : uitest::boxes()) EXPECT_NE(b.line2, "Connection Error");

    // Nothing pending: the next pass leaves the switch alone.
    housekeeping_pass();
    EXPECT_EQ(ledger_of("0420").size(), 1u);
    EXPECT_EQ(uitest::idle_shown(), 1) << "the idle screen is not drawn again";
}

// No switch behind the address: the connect fails, the network check asks the cashier, who
// cancels; the reversal stays for the next look.
TEST_F(IdleLink, WithoutTheSwitchTheReversalStays) {
    put_slots("F34V2.DAT", {reversal("000100", "0311090000")}, 0);
    start_terminal();
    term.ctl("time rate 1000");  // the connect's wait passes in real milliseconds
    std::thread cashier([&] {
        for (int i = 0; i < 2500; ++i) {
            {
                std::lock_guard<std::mutex> l(uitest::trace_mutex());
                for (auto &b : uitest::boxes())
                    if (b.line2 == "Check the network") {
                        i = 2500;
                        break;
                    }
            }
            if (i < 2500) usleep(2000);
        }
        cancel_key();
    });
    housekeeping_pass();
    cashier.join();
    EXPECT_NE(REV_HasReversal(), 0);
    EXPECT_TRUE(exists("F34V2.DAT"));
    EXPECT_TRUE(ledger_of("0420").empty());
    EXPECT_EQ(uitest::idle_shown(), 1);
}

}  // namespace
