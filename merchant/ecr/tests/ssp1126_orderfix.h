// The terminal the register's orders find in tests: protocol 4 on the LAN, terminal 12345678,
// every register permission on, English, no session open, no handler registered, the data files
// in <root>/app and a clock that runs the boxes' seconds and the acknowledgement waits at once.
#pragma once

#include <filesystem>

#include "devfixture.h"
#include "ecr/ssp1126.h"
#include "mcore/language.h"
#include "mcore/termconfig.h"
#include "mdevice/vqport.h"
#include "mui/events.h"
#include "ssp1126_register.h"
#include "uitest/boxes.h"

namespace ssp1126test {

class OrderTerminal : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time rate 10000");
        _TermConfig->PcPosProtocol = 4;
        _TermConfig->PcPosMedium = 1;
        _TermConfig->connectionType = 2;
        _TerminalLanguage = 1;
        memcpy(reinterpret_cast<char *>(_TermConfig) + TC_OFF_TERMINAL_ID, "12345678", 8);
        for (int b = 573; b <= 582; ++b) reinterpret_cast<unsigned char *>(_TermConfig)[b] = 1;
        SSP1126DuringCurrentProcess = 0;
        SSPInitCalled = 0;
        is_block_RS232 = 1;
        msgLength = -1;
        for (auto &s : EventHandler->slot) s = nullptr;
        std::filesystem::create_directories(term.root() + "/app");
        if (old_cwd_.empty()) old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(term.root() + "/app");
    }
    void TearDown() override {
        SSP1126DuringCurrentProcess = 0;
        SSP1126Operation = -1;
        if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
        DeviceTerminal::TearDown();
    }
    // The register's message through the dispatcher, as the listener hands it over.
    static int order(const Fields &f) {
        RegisterEnd::arrived(register_message(f));
        return SSP1126IdentifyMsgType(1);
    }
    // An order that asks for the card: acknowledged alone, its box ("line1/line2/title") shown
    // and its swipe handler waiting.
    static void expect_swipe_asked(RegisterEnd &reg, const Fields &f, const std::string &box, EventHandlerFn swiped) {
        EXPECT_EQ(order(f), 255);
        EXPECT_EQ(reg.codes(), std::vector<std::string>{"15"});
        ASSERT_FALSE(uitest::boxes().empty());
        const uitest::Box &b = uitest::boxes().back();
        EXPECT_EQ(b.line1 + "/" + b.line2 + "/" + b.title, box);
        EXPECT_EQ(EventHandler->slot[EVT_CARD].load(), swiped);
    }
    std::filesystem::path old_cwd_;
};

}  // namespace ssp1126test
