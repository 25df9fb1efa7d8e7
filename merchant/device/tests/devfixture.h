// A simulated terminal for the device layer's tests: its own root and hub, this process inside
// it, the call log on, the clock frozen, and the configuration and capability records cleared.
#pragma once

#include <arpa/inet.h>
#include <stdio.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "core/termconfig.h"
#include "lanlistener.h"
#include "ftk/testkit.h"
#include "mcore/calendar.h"
#include "mstandin/charge.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mstandin/network.h"
#include "mstandin/tms.h"
#include "mui/idle.h"
#include "mui/events.h"
#include "uitest/boxes.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqsys.h"
#include "qel/qel.h"
#include "simtest/models.h"
#include "simtest/terminal.h"
#include "simtest/until.h"
#include "syscore/logger.h"
#include "syscore/properties.h"

namespace devtest {

class DeviceTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        property_client_dtor();  // the properties of this root, not of an earlier test's
        ASSERT_EQ(property_init(), 0);
        term.ctl("time freeze");
        memset(_TermConfig, 0, sizeof *_TermConfig);
        facility = TerminalFacility{};
        _terminal_Facility = &facility;
        _TerminalLanguage = 1;
        standin_charge::reset();
        uitest::reset_boxes();
        standin_ecr::reset();
        pedIsActive = 1;
        pinpad_hasClessModule = 0;
        pinpad_hasMsrModule = 0;
        standin_network::reset();
        standin_tms::reset();
        IsInIdle = 0;
    }
    void TearDown() override {
        if (keys_open_) QelClose();
        keys_open_ = false;
        _terminal_Facility = nullptr;
        property_client_dtor();
    }

    // Opens the UI library on a keypad model, for the keys (QelClose in TearDown).
    void open_keys();
    // Opens the display of a model with its fonts and keys (QelClose in TearDown), the screen's
    // geometry set and the UI trace cleared.
    void open_display(const char *model) {
        ASSERT_TRUE(simtest::apply_model(term, model));
        ftktest::install_fonts(term);
        ASSERT_EQ(VqDisplayInit(), 0);
        keys_open_ = true;
        Display_SetGeometry(Display_Size_Types.screenWidth);
        QelWaitIdle(0);
        uitest::reset_boxes();
    }
    // A key pressed and released, and read by the library off the keypad: once the hub says the
    // library took the key's last record, the key is on the library's key queue, or already taken
    // by a screen that reads keys on a thread of its own. Fails the test when the library has not
    // read it within a minute (a bound on a failure only).
    void press(int code);
    // A cash register (or central server) on the LAN (lanlistener.h).
    int register_listener() { return devtest::register_listener(term); }

    // The call-log lines of these calls since the last clear: "OsBeep(1, 100) = 0".
    std::vector<std::string> calls(const std::string &prefix) { return term.call_sequence(prefix); }
    void clear_calls() { term.ctl("calllog clear"); }
    // Takes any card out of the contactless field and puts one with this script in.
    void put_card(const std::string &script) {
        std::filesystem::create_directories(term.path("/cards"));
        const std::string path = term.path("/cards/card" + std::to_string(++cards_put_));
        std::ofstream(path) << script;
        term.ctl("picc remove");
        term.ctl("picc put " + path);
    }

    simtest::Terminal term;
    TerminalFacility facility{};
    bool keys_open_ = false;
    int cards_put_ = 0;
};

inline void DeviceTerminal::open_keys() {
    log_close_all();
    term.ctl("screen model keypad320 32");
    ftktest::install_fonts(term);
    static std::vector<std::string> args = {"FB=/dev/fb", "INPUT=/dev/keypad"};
    static std::vector<char *> argv;
    argv.clear();
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(QelOpen(static_cast<int>(args.size()), argv.data()), 0);
    keys_open_ = true;
}

inline void DeviceTerminal::press(int code) {
    term.ctl("key down " + std::to_string(code));
    term.ctl("key up " + std::to_string(code));
    // The library reads a record at a time and hands the key on as it reads the key's release, so
    // once its reader has taken every record sent to the keypad the key has gone to the key queue.
    // (The library's own write-only handle on the keypad, for its buttons, never reads: it stays
    // behind.)
    const auto read = [this] {
        int taken = 0, behind = 0;
        return sscanf(term.ctl("input unread").c_str(), "read %d behind %d", &taken, &behind) == 2 && taken > 0;
    };
    if (!simtest::until(read, std::chrono::minutes(1)))
        ADD_FAILURE() << "key " << code << ": the library did not read it off the keypad within a minute";
}

}  // namespace devtest
